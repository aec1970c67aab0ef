#include "git/object_store.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sys/testing/scratch_dir.h"

namespace tarnwick::git {
namespace {

namespace fs = std::filesystem;

// Real repositories made by git, which is also the judge of what is read and
// written here.
class ObjectStoreTest : public ::testing::Test {
 protected:
  // Runs `command` with sh in `root_`; its standard output, trimmed at the end.
  std::string Sh(const std::string& command) {
    std::string full = "cd '" + root_ + "' && export GIT_CONFIG_NOSYSTEM=1 HOME='" + root_ +
                       "' GIT_AUTHOR_NAME=A GIT_AUTHOR_EMAIL=a@x GIT_COMMITTER_NAME=A "
                       "GIT_COMMITTER_EMAIL=a@x && " +
                       command;
    FILE* pipe = popen(full.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  // A repository "r" with a commit, its tree, two blobs of which one is a small
  // change of the other (a delta once packed) and an annotated tag.
  void MakeRepository() {
    fs::remove_all(root_ + "/r");
    Sh("git init -q r && cd r && seq 1 3000 > a && (seq 1 3000; echo end) > b && git add a b && "
       "git commit -q -m one && git tag -a -m t t1");
  }

  Repo RepoAt(const std::string& rel) {
    std::string git_dir = root_ + "/" + rel;
    return Repo{git_dir, git_dir, std::nullopt};
  }

  // Every object of r with its type, as git lists them.
  std::vector<std::pair<std::string, std::string>> GitObjects() {
    std::istringstream lines(
        Sh("cd r && git cat-file --batch-all-objects --batch-check='%(objectname) %(objecttype)'"));
    std::vector<std::pair<std::string, std::string>> objects;
    std::string id, type;
    while (lines >> id >> type) objects.emplace_back(id, type);
    return objects;
  }

  void ExpectTypesAsGit(const Repo& repo) {
    std::vector<std::pair<std::string, std::string>> objects = GitObjects();
    ASSERT_EQ(objects.size(), 5u);
    for (const auto& [id, type] : objects) {
      Result<ObjectType> read = ReadObjectType(repo, id);
      ASSERT_TRUE(read) << id << ": " << read.error().message();
      EXPECT_EQ(ObjectTypeName(*read), type) << id;
    }
  }

  sys::ScratchDir scratch_{"tarnwick-objects"};
  const std::string root_ = scratch_.path();
};

TEST_F(ObjectStoreTest, LooseObjects) {
  MakeRepository();
  ExpectTypesAsGit(RepoAt("r/.git"));
  EXPECT_EQ(Sh("find r/.git/objects/pack -type f | wc -l"), "0");
}

TEST_F(ObjectStoreTest, PackedObjectsThroughEachIndexFormat) {
  Repo repo = RepoAt("r/.git");
  struct Case {
    const char* what;
    const char* pack;
  };
  // Offset deltas (repack's default), reference deltas (pack-objects without
  // --delta-base-offset), the original index format, and version 2 with every
  // offset in the table of 64-bit ones.
  const Case cases[] = {
      {"offset deltas", "git repack -q -a -d -f"},
      {"reference deltas",
       "git rev-list --objects --all | git pack-objects -q .git/objects/pack/pack"},
      {"index version 1",
       "git repack -q -a -d -f && for p in .git/objects/pack/*.pack; do "
       "rm ${p%.pack}.idx; git index-pack --index-version=1 $p >/dev/null; done"},
      {"64-bit offsets",
       "git repack -q -a -d -f && for p in .git/objects/pack/*.pack; do "
       "rm ${p%.pack}.idx; git index-pack --index-version=2,12 $p >/dev/null; done"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeRepository();
    Sh(std::string("cd r && ") + c.pack + " && git prune-packed");
    ASSERT_EQ(Sh("find r/.git/objects -type f -path '*/objects/[0-9a-f][0-9a-f]/*' | wc -l"), "0");
    // The changed blob is stored as a delta of the other.
    EXPECT_EQ(Sh("cd r && git verify-pack -v .git/objects/pack/*.idx | grep -c 'chain length'"),
              "1");
    ExpectTypesAsGit(repo);
  }
}

TEST_F(ObjectStoreTest, AlternateDatabases) {
  MakeRepository();
  Sh("git clone -q --shared r s");
  std::string commit = Sh("cd r && git rev-parse HEAD");
  EXPECT_EQ(Sh("find s/.git/objects -type f -path '*/objects/[0-9a-f][0-9a-f]/*' | wc -l"), "0");
  Result<ObjectType> type = ReadObjectType(RepoAt("s/.git"), commit);
  ASSERT_TRUE(type) << type.error().message();
  EXPECT_EQ(*type, ObjectType::kCommit);

  // Alternates that name each other end, as do ones that do not exist.
  Sh("echo \"$PWD/s/.git/objects\" > r/.git/objects/info/alternates && "
     "echo /nonexistent >> r/.git/objects/info/alternates");
  EXPECT_EQ(ReadObjectType(RepoAt("s/.git"), std::string(40, '0')).error().message(),
            "object not found");

  // An alternates file that is a FIFO is an error, not a wait for a writer.
  Sh("rm s/.git/objects/info/alternates && mkfifo s/.git/objects/info/alternates");
  EXPECT_EQ(ReadObjectType(RepoAt("s/.git"), commit).error().message(),
            "read " + root_ + "/s/.git/objects/info/alternates: not a regular file");
}

TEST_F(ObjectStoreTest, MissingAndDamaged) {
  MakeRepository();
  Repo repo = RepoAt("r/.git");
  for (std::string id : {std::string(40, '0'), std::string("abc"), std::string(40, 'g')}) {
    EXPECT_EQ(ReadObjectType(repo, id).error().message(), "object not found") << id;
  }

  std::string commit = Sh("cd r && git rev-parse HEAD");
  std::string loose = "r/.git/objects/" + commit.substr(0, 2) + "/" + commit.substr(2);
  Sh("chmod u+w " + loose + " && printf 'not zlib' > " + loose);
  EXPECT_EQ(ReadObjectType(repo, commit).error().message(),
            "corrupt object " + commit + ": bad loose object data");
  Sh("printf '' > " + loose);
  EXPECT_EQ(ReadObjectType(repo, commit).error().message(),
            "corrupt object " + commit + ": truncated loose object");
  // Well deflated, but no object header.
  const char bad_header[] = "frob 12";
  uLongf size = compressBound(sizeof bad_header);
  std::string deflated(size, '\0');
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(deflated.data()), &size,
                     reinterpret_cast<const Bytef*>(bad_header), sizeof bad_header),
            Z_OK);
  std::ofstream(root_ + "/" + loose, std::ios::binary).write(deflated.data(), size);
  EXPECT_EQ(ReadObjectType(repo, commit).error().message(),
            "corrupt object " + commit + ": bad loose object header");

  // An index cut short.
  MakeRepository();
  commit = Sh("cd r && git rev-parse HEAD");
  Sh("cd r && git repack -q -a -d && git prune-packed && for i in .git/objects/pack/*.idx; do "
     "chmod u+w $i && head -c 600 $i > $i.cut && mv $i.cut $i; done");
  std::string index = Sh("ls r/.git/objects/pack/*.idx");
  EXPECT_EQ(ReadObjectType(repo, commit).error().message(),
            "corrupt pack index " + root_ + "/" + index);
}

TEST_F(ObjectStoreTest, WritesALooseObjectGitReads) {
  MakeRepository();
  Repo repo = RepoAt("r/.git");
  std::string commit = Sh("cd r && git rev-parse HEAD");
  std::string content =
      "object " + commit + "\ntype commit\ntag v9\ntagger A <a@x> 1700000000 +0530\n\nv9\n";
  Result<std::string> id = WriteLooseObject(repo, ObjectType::kTag, content);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(*id, Sh("cd r && printf '%s' '" + content + "' | git hash-object -t tag --stdin"));
  EXPECT_EQ(Sh("cd r && git cat-file -t " + *id), "tag");
  EXPECT_EQ(Sh("cd r && git cat-file tag " + *id), content.substr(0, content.size() - 1));
  Sh("cd r && git fsck --strict --no-dangling 2>&1");
  std::string path = root_ + "/r/.git/objects/" + id->substr(0, 2) + "/" + id->substr(2);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  Result<ObjectType> type = ReadObjectType(repo, *id);
  ASSERT_TRUE(type);
  EXPECT_EQ(*type, ObjectType::kTag);

  // Written again: the same id, the file kept, no temporary file left.
  Result<std::string> again = WriteLooseObject(repo, ObjectType::kTag, content);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *id);
  EXPECT_EQ(Sh("find r/.git/objects -name 'tmp_obj_*' | wc -l"), "0");
}

TEST_F(ObjectStoreTest, WriteFailureLeavesNothing) {
  MakeRepository();
  // The object directory cannot be made: a file stands in its place.
  Repo repo = RepoAt("r/.git");
  std::string content = "hello\n";
  std::string id = Sh("cd r && printf 'hello\\n' | git hash-object --stdin");
  std::string dir = root_ + "/r/.git/objects/" + id.substr(0, 2);
  fs::remove_all(dir);
  std::ofstream(dir) << "x";
  Result<std::string> written = WriteLooseObject(repo, ObjectType::kBlob, content);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "open " + dir + "/tmp_obj_XXXXXX: not a directory");
}

}  // namespace
}  // namespace tarnwick::git
