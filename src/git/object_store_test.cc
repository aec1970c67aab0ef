#include "git/object_store.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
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

// Many spellings of one directory, each of whose alternates files names them all
// again: every database is visited once, by its real path, as git does.
TEST_F(ObjectStoreTest, AlternatesAreKnownByRealPath) {
  MakeRepository();
  Sh("git init -q s && mkdir links && for i in $(seq 0 15); do "
     "ln -s ../r/.git/objects links/l$i; done");
  std::string commit = Sh("cd r && git rev-parse HEAD");
  std::string lines;
  for (int i = 0; i < 16; ++i) {
    std::string link = root_ + "/links/l" + std::to_string(i);
    // Absolute, with a trailing slash, through "." and "..", and relative.
    const std::string spellings[] = {link, link + "/", root_ + "/links/./l" + std::to_string(i),
                                     root_ + "/links/../links/l" + std::to_string(i),
                                     "../../../links/l" + std::to_string(i)};
    lines += spellings[i % 5] + "\n";
  }
  Sh("printf '%s' '" + lines +
     "' > s/.git/objects/info/alternates && "
     "cp s/.git/objects/info/alternates r/.git/objects/info/alternates");
  SkippedAlternates skipped;
  Result<std::vector<std::string>> dirs = ObjectDatabases(RepoAt("s/.git"), &skipped);
  ASSERT_TRUE(dirs) << dirs.error().message();
  EXPECT_EQ(*dirs,
            (std::vector<std::string>{root_ + "/s/.git/objects", root_ + "/r/.git/objects"}));
  EXPECT_TRUE(skipped.empty());
  Result<std::string> read = ReadCommit(RepoAt("s/.git"), commit);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, Sh("cd r && git cat-file commit HEAD") + "\n");
}

// A chain of repositories each borrowing from the one before: git follows six
// hops and passes over the alternates of the database beyond.
TEST_F(ObjectStoreTest, AlternatesNestFiveDeep) {
  MakeRepository();
  std::string commit = Sh("cd r && git rev-parse HEAD");
  Sh("prev=r && for i in 1 2 3 4 5 6 7; do git init -q c$i && "
     "echo \"$PWD/$prev/.git/objects\" > c$i/.git/objects/info/alternates && prev=c$i; done");
  for (int i = 1; i <= 7; ++i) {
    SCOPED_TRACE(i);
    std::string name = "c";
    name += std::to_string(i);
    bool git_finds =
        Sh("cd " + name + " && git cat-file -t " + commit + " 2>/dev/null || true") == "commit";
    SkippedAlternates skipped;
    Result<std::string> read = ReadCommit(RepoAt(name + "/.git"), commit, &skipped);
    EXPECT_EQ(static_cast<bool>(read), git_finds);
    EXPECT_EQ(git_finds, i <= 6);
    if (i <= 6) {
      EXPECT_TRUE(skipped.empty());
    } else {
      EXPECT_EQ(read.error().message(), "object not found");
      ASSERT_EQ(skipped.size(), 1u);
      EXPECT_EQ(skipped[0].path, root_ + "/c1/.git/objects");
      EXPECT_EQ(skipped[0].reason, "alternates nested too deep");
    }
  }
}

// Lines that name no directory are passed over, as git passes them over; the
// rest are used.
TEST_F(ObjectStoreTest, AlternateLinesPassedOver) {
  MakeRepository();
  Sh("git init -q s && touch plain && ln -s nowhere dangling && git init -q q && "
     "cd q && git commit -q --allow-empty -m q && ln -s \"$PWD/.git/objects\" '../with blank'");
  std::string commit = Sh("cd r && git rev-parse HEAD");
  std::string quoted_commit = Sh("cd q && git rev-parse HEAD");
  std::string long_line(5001, 'x');
  long_line[0] = '/';
  struct Line {
    std::string text;
    std::string reason;  // empty: used or skipped without a word
  };
  const Line lines[] = {
      {"# a comment", ""},
      {"", ""},
      {"/nonexistent", "no such file or directory"},
      {root_ + "/plain", "not a directory"},
      {root_ + "/dangling", "no such file or directory"},
      {root_ + "/plain/sub", "not a directory"},
      {long_line, "file name too long"},
      {"../../../r/.git/objects", ""},
      // Unquoted as a C string, as git does; an unfinished one is taken as it is.
      {"\"" + root_ + "/with\\040bl\\141nk\"", ""},
      {"\"" + root_ + "/with blank", "no such file or directory"},
  };
  std::string text;
  for (const Line& line : lines) text += line.text + "\n";
  std::ofstream(root_ + "/s/.git/objects/info/alternates") << text;
  SkippedAlternates skipped;
  Result<std::string> read = ReadCommit(RepoAt("s/.git"), commit, &skipped);
  ASSERT_TRUE(read) << read.error().message();
  std::vector<std::pair<std::string, std::string>> got, want;
  for (const SkippedAlternate& s : skipped) got.emplace_back(s.path, s.reason);
  for (const Line& line : lines) {
    if (line.reason.empty()) continue;
    std::string shown = line.text.size() > 256 ? line.text.substr(0, 256) + "..." : line.text;
    want.emplace_back(shown, line.reason);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(Sh("cd s && git cat-file -t " + commit + " 2>/dev/null"), "commit");
  EXPECT_EQ(Sh("cd s && git cat-file -t " + quoted_commit + " 2>/dev/null"), "commit");
  Result<std::string> quoted = ReadCommit(RepoAt("s/.git"), quoted_commit);
  ASSERT_TRUE(quoted) << quoted.error().message();
}

// An alternates file is read only as a regular file of bounded size.
TEST_F(ObjectStoreTest, AlternatesFileBounded) {
  MakeRepository();
  std::string commit = Sh("cd r && git rev-parse HEAD");
  const std::string file = root_ + "/r/.git/objects/info/alternates";
  struct Case {
    const char* what;
    std::string make;
    std::string error;
  };
  const Case cases[] = {
      {"one line of 200 MB", "truncate -s 200M " + file,
       "read " + file + ": file too large (more than 1048576 bytes)"},
      {"just over the limit", "head -c 1048577 /dev/zero | tr '\\0' '/' > " + file,
       "read " + file + ": file too large (more than 1048576 bytes)"},
      {"a FIFO", "mkfifo " + file, "read " + file + ": not a regular file"},
      {"a directory", "mkdir " + file, "read " + file + ": is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sh("rm -rf " + file + " && " + c.make);
    Result<std::string> read = ReadCommit(RepoAt("r/.git"), commit);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.error);
  }
  // At the limit the file is read: its one line names no directory.
  Sh("rm -rf " + file + " && head -c 1048576 /dev/zero | tr '\\0' 'x' > " + file);
  SkippedAlternates skipped;
  ASSERT_TRUE(ReadCommit(RepoAt("r/.git"), commit, &skipped));
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].path, std::string(256, 'x') + "...");
}

// A commit read whole from each way git stores one, compared with git's reading.
TEST_F(ObjectStoreTest, ReadsCommitsAsGit) {
  struct Case {
    const char* what;
    const char* store;
  };
  const Case cases[] = {
      {"loose", "true"},
      {"packed, offset deltas", "git repack -q -a -d -f --window=50 --depth=50"},
      {"packed, reference deltas",
       "git rev-list --objects --all | git pack-objects -q --window=50 --depth=50 "
       ".git/objects/pack/pack >/dev/null && git prune-packed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_ + "/r");
    // Commits with long, nearly equal messages, which git stores as deltas of
    // each other once packed.
    Sh("git init -q r && cd r && for i in 1 2 3 4; do (seq 1 400; echo $i) > m && "
       "git commit -q --allow-empty -F m; done && " +
       std::string(c.store));
    if (std::string_view(c.what) != "loose") {
      EXPECT_NE(Sh("cd r && git verify-pack -v .git/objects/pack/*.idx | "
                   "grep -c ' commit .* [0-9a-f]\\{40\\}$' || true"),
                "0");
    }
    for (std::string rev : {"HEAD", "HEAD~1", "HEAD~2", "HEAD~3"}) {
      std::string id = Sh("cd r && git rev-parse " + rev);
      Result<std::string> read = ReadCommit(RepoAt("r/.git"), id);
      ASSERT_TRUE(read) << rev << ": " << read.error().message();
      EXPECT_EQ(*read, Sh("cd r && git cat-file commit " + id) + "\n") << rev;
      Result<std::string> small = ReadCommit(RepoAt("r/.git"), id, nullptr, 100);
      ASSERT_FALSE(small);
      EXPECT_EQ(small.error().message(), "commit " + id + " too large (more than 100 bytes)");
    }
    std::string tree = Sh("cd r && git rev-parse HEAD^{tree}");
    EXPECT_EQ(ReadCommit(RepoAt("r/.git"), tree).error().message(), "object not found");
  }
}

// A commit stored damaged is an error of the object store, whichever way it is
// damaged; git's check finds the same damage.
TEST_F(ObjectStoreTest, DamagedCommits) {
  // Writes `text` deflated to the loose object file of `id` in r.
  auto write_loose = [&](const std::string& id, const std::string& text) {
    std::string path = root_ + "/r/.git/objects/" + id.substr(0, 2) + "/" + id.substr(2);
    Sh("mkdir -p r/.git/objects/" + id.substr(0, 2) + " && rm -f " + path);
    uLongf size = compressBound(text.size());
    std::string deflated(size, '\0');
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(deflated.data()), &size,
                       reinterpret_cast<const Bytef*>(text.data()), text.size()),
              Z_OK);
    deflated.resize(size);
    std::ofstream(path, std::ios::binary) << deflated;
  };
  struct Case {
    const char* what;
    // Damages the commit `id` of r; the error's text after "corrupt object <id>: ".
    std::function<std::string(const std::string& id)> damage;
  };
  const Case cases[] = {
      {"loose, zlib data cut short",
       [&](const std::string& id) {
         std::string path = "r/.git/objects/" + id.substr(0, 2) + "/" + id.substr(2);
         Sh("chmod u+w " + path + " && head -c 40 " + path + " > cut && mv cut " + path);
         return std::string("truncated loose object");
       }},
      {"loose, shorter than declared",
       [&](const std::string& id) {
         std::string body = Sh("cd r && git cat-file commit " + id) + "\n";
         write_loose(id, "commit " + std::to_string(body.size() + 5) + '\0' + body);
         return std::string("shorter than its declared size");
       }},
      {"loose, longer than declared",
       [&](const std::string& id) {
         std::string body = Sh("cd r && git cat-file commit " + id) + "\n";
         write_loose(id, "commit " + std::to_string(body.size() - 5) + '\0' + body);
         return std::string("longer than its declared size");
       }},
      {"loose, another commit's content",
       [&](const std::string& id) {
         std::string body = Sh("cd r && git cat-file commit HEAD~1") + "\n";
         write_loose(id, "commit " + std::to_string(body.size()) + '\0' + body);
         return std::string("hash mismatch");
       }},
      {"loose, garbage after the zlib data",
       [&](const std::string& id) {
         std::string path = "r/.git/objects/" + id.substr(0, 2) + "/" + id.substr(2);
         Sh("chmod u+w " + path + " && printf x >> " + path);
         return std::string("garbage after the zlib data");
       }},
      {"packed, zlib data damaged",
       [&](const std::string& id) {
         Sh("cd r && git repack -q -a -d && git prune-packed");
         std::string pack = Sh("ls r/.git/objects/pack/*.pack");
         std::string entry = Sh("cd r && git verify-pack -v .git/objects/pack/*.idx | grep '^" +
                                id + "' | awk '{print $5}'");
         // The entry's header is a few bytes; what follows is its zlib data.
         Sh("chmod u+w " + pack + " && printf '\\377\\377\\377\\377' | dd of=" + pack +
            " bs=1 seek=$((" + entry + " + 6)) conv=notrunc status=none");
         return "bad zlib data at offset " + entry + " of " + root_ + "/" + pack;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_ + "/r");
    Sh("git init -q r && cd r && git commit -q --allow-empty -m one && "
       "git commit -q --allow-empty -m two");
    std::string id = Sh("cd r && git rev-parse HEAD");
    std::string what = c.damage(id);
    Result<std::string> read = ReadCommit(RepoAt("r/.git"), id);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "corrupt object " + id + ": " + what);
    EXPECT_EQ(Sh("cd r && git fsck --no-dangling >/dev/null 2>&1 && echo sound || echo damaged"),
              "damaged");
  }

  // A well-stored object whose content is no commit: no tree line.
  MakeRepository();
  std::string id =
      Sh("cd r && printf 'parent x\\n\\nm\\n' | "
         "git hash-object -t commit --literally -w --stdin");
  EXPECT_EQ(ReadCommit(RepoAt("r/.git"), id).error().message(),
            "corrupt object " + id + ": no tree line");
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
