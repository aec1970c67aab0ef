#include "sys/atomic_file.h"

#include <dirent.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sys/file_io.h"
#include "sys/testing/scratch_dir.h"

namespace tarnwick::sys {
namespace {

constexpr uid_t kNobody = 65534;

class AtomicFileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  void Write(const std::string& name, const std::string& text) {
    ASSERT_TRUE(WriteWholeFile(Path(name), text, 0644).has_value());
  }

  std::string Read(const std::string& name) {
    Result<std::string> text = ReadWholeFile(Path(name));
    EXPECT_TRUE(text.has_value()) << text.error().message();
    return text.value_or("");
  }

  std::vector<std::string> Entries(const std::string& sub = "") {
    std::vector<std::string> names;
    DIR* d = opendir((sub.empty() ? dir_ : Path(sub)).c_str());
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchDir scratch_{"atomic-file-test"};
  const std::string dir_ = scratch_.path();
};

TEST_F(AtomicFileTest, ResolveFollowsRelativeAbsoluteAndDanglingLinks) {
  ASSERT_EQ(mkdir(Path("real").c_str(), 0755), 0);
  Write("real/file", "x");
  ASSERT_EQ(symlink("real/file", Path("rel").c_str()), 0);
  ASSERT_EQ(symlink(Path("rel").c_str(), Path("abs").c_str()), 0);
  ASSERT_EQ(symlink("../gone", Path("real/dangling").c_str()), 0);

  EXPECT_EQ(ResolveFinalLink(Path("rel")).value(), Path("real/file"));
  EXPECT_EQ(ResolveFinalLink(Path("abs")).value(), Path("real/file"));
  EXPECT_EQ(ResolveFinalLink(Path("real/dangling")).value(), Path("gone"));
  EXPECT_EQ(ResolveFinalLink(Path("real/file")).value(), Path("real/file"));
  EXPECT_EQ(ResolveFinalLink(Path("missing")).value(), Path("missing"));
}

TEST_F(AtomicFileTest, ResolveTakesEachLinkWhereItReallyIs) {
  // deploy.yaml -> cfg/current/deploy.yaml, cfg/current -> releases/7, and
  // releases/7/deploy.yaml -> ../shared/deploy.yaml, which is
  // cfg/releases/shared/deploy.yaml: ".." leads up from releases/7, not from
  // the link cfg/current. A decoy sits where the text alone would lead.
  ASSERT_EQ(MakeDirs(Path("cfg/releases/7"), 0755).has_value(), true);
  ASSERT_EQ(MakeDirs(Path("cfg/releases/shared"), 0755).has_value(), true);
  ASSERT_EQ(MakeDirs(Path("cfg/shared"), 0755).has_value(), true);
  Write("cfg/releases/shared/deploy.yaml", "real\n");
  Write("cfg/shared/deploy.yaml", "decoy\n");
  ASSERT_EQ(symlink("releases/7", Path("cfg/current").c_str()), 0);
  ASSERT_EQ(symlink("../shared/deploy.yaml", Path("cfg/releases/7/deploy.yaml").c_str()), 0);
  ASSERT_EQ(symlink("cfg/current/deploy.yaml", Path("deploy.yaml").c_str()), 0);

  char* real_dir = realpath(dir_.c_str(), nullptr);
  ASSERT_NE(real_dir, nullptr);
  std::string real = real_dir;
  free(real_dir);
  EXPECT_EQ(ResolveFinalLink(Path("deploy.yaml")).value(),
            real + "/cfg/releases/shared/deploy.yaml");
  // A path whose directory part passes the linked directory and goes up.
  EXPECT_EQ(ResolveFinalLink(Path("cfg/current/../shared/deploy.yaml")).value(),
            real + "/cfg/releases/shared/deploy.yaml");

  ASSERT_TRUE(ReplaceFileContents(Path("deploy.yaml"), "new\n").has_value());
  EXPECT_EQ(Read("cfg/releases/shared/deploy.yaml"), "new\n");
  EXPECT_EQ(Read("cfg/shared/deploy.yaml"), "decoy\n");
  for (const char* link : {"deploy.yaml", "cfg/current", "cfg/releases/7/deploy.yaml"}) {
    struct stat st;
    ASSERT_EQ(lstat(Path(link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
  }
  EXPECT_EQ(Entries("cfg/releases/shared"), std::vector<std::string>{"deploy.yaml"});
}

TEST_F(AtomicFileTest, ResolveFailsWhereNoFileCanBe) {
  // A dangling link into a folder that does not exist.
  ASSERT_EQ(symlink("gone/deploy.yaml", Path("dangling").c_str()), 0);
  Result<std::string> resolved = ResolveFinalLink(Path("dangling"));
  ASSERT_FALSE(resolved.has_value());
  char* real_dir = realpath(dir_.c_str(), nullptr);
  ASSERT_NE(real_dir, nullptr);
  std::string real = real_dir;
  free(real_dir);
  EXPECT_EQ(resolved.error().message(),
            "open " + real + "/gone/deploy.yaml: no such file or directory");
  EXPECT_FALSE(ReplaceFileContents(Path("dangling"), "x\n").has_value());
  EXPECT_EQ(Entries(), std::vector<std::string>{"dangling"});

  // A loop among the directories on the way.
  ASSERT_EQ(symlink("d2", Path("d1").c_str()), 0);
  ASSERT_EQ(symlink("d1", Path("d2").c_str()), 0);
  resolved = ResolveFinalLink(Path("d1/deploy.yaml"));
  ASSERT_FALSE(resolved.has_value());
  EXPECT_EQ(resolved.error().message(),
            "open " + Path("d1/deploy.yaml") + ": too many levels of symbolic links");
}

TEST_F(AtomicFileTest, ResolveReportsALoop) {
  ASSERT_EQ(symlink("b", Path("a").c_str()), 0);
  ASSERT_EQ(symlink("a", Path("b").c_str()), 0);
  Result<std::string> resolved = ResolveFinalLink(Path("a"));
  ASSERT_FALSE(resolved.has_value());
  EXPECT_EQ(resolved.error().message(),
            "open " + Path("a") + ": too many levels of symbolic links");
}

TEST_F(AtomicFileTest, ReplacesContentKeepingBitsAndOwnerAndLeavesNoTemporary) {
  Write("deploy.yaml", "old text that is longer than the new one\n");
  ASSERT_EQ(chmod(Path("deploy.yaml").c_str(), 02640), 0);
  // Root can hand the file to another user; the replacement must keep that owner.
  bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(Path("deploy.yaml").c_str(), 65534, 65534), 0);
  }

  ASSERT_TRUE(ReplaceFileContents(Path("deploy.yaml"), "new\n").has_value());

  EXPECT_EQ(Read("deploy.yaml"), "new\n");
  struct stat st;
  ASSERT_EQ(stat(Path("deploy.yaml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"deploy.yaml"});
}

TEST_F(AtomicFileTest, WritesThroughALinkChainAndKeepsTheLinks) {
  ASSERT_EQ(mkdir(Path("shared").c_str(), 0755), 0);
  Write("shared/base.yaml", "old\n");
  ASSERT_EQ(chmod(Path("shared/base.yaml").c_str(), 0600), 0);
  ASSERT_EQ(symlink("shared/base.yaml", Path("middle").c_str()), 0);
  ASSERT_EQ(symlink("middle", Path("deploy.yaml").c_str()), 0);

  ASSERT_TRUE(ReplaceFileContents(Path("deploy.yaml"), "new\n").has_value());

  struct stat st;
  ASSERT_EQ(lstat(Path("deploy.yaml").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(lstat(Path("middle").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Read("shared/base.yaml"), "new\n");
  ASSERT_EQ(stat(Path("shared/base.yaml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(Entries("shared"), std::vector<std::string>{"base.yaml"});
}

TEST_F(AtomicFileTest, CreatesAMissingFileWithTheCreateModeLessTheMask) {
  mode_t old = umask(022);
  Result<void> done = ReplaceFileContents(Path("fresh.yaml"), "a: b\n", 0666);
  umask(old);
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(Read("fresh.yaml"), "a: b\n");
  struct stat st;
  ASSERT_EQ(stat(Path("fresh.yaml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(AtomicFileTest, FailureNamesTheFileAndLeavesNothingBehind) {
  // A directory in place of the file: the rename cannot replace it.
  ASSERT_EQ(mkdir(Path("deploy.yaml").c_str(), 0755), 0);
  Result<void> done = ReplaceFileContents(Path("deploy.yaml"), "x\n");
  ASSERT_FALSE(done.has_value());
  EXPECT_NE(done.error().message().find(Path("deploy.yaml")), std::string::npos)
      << done.error().message();
  EXPECT_EQ(Entries(), std::vector<std::string>{"deploy.yaml"});
}

// ReplaceFileContents(path, data) in a child process that runs as the user
// nobody: the error's text, or "" on success.
std::string ReplaceAsNobody(const std::string& path, std::string_view data) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::string result;
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      result = "cannot become nobody";
    } else if (Result<void> done = ReplaceFileContents(path, data); !done) {
      result = done.error().message();
    }
    _exit(WriteFully(fds[1], result, "pipe") ? 0 : 1);
  }
  close(fds[1]);
  Result<std::string> result = ReadAll(fds[0], "pipe");
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return result.value_or("pipe failed");
}

// When the file cannot be replaced by a new one, its content is rewritten in
// place, which keeps the file itself; a file the process may not write keeps
// its content. A user other than root meets these states.
TEST_F(AtomicFileTest, StatesOfAnUnprivilegedReplacement) {
  if (geteuid() != 0) GTEST_SKIP() << "root is needed to hand files to nobody";
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  struct Case {
    const char* what;
    uid_t dir_owner;
    uid_t file_owner;
    mode_t file_mode;
    std::string error;  // "" for success
    bool same_file;     // the file's inode number kept
  } cases[] = {
      {"a folder closed to new files: rewritten in place", 0, kNobody, 0644, "", true},
      {"an owner that cannot be given: rewritten in place", kNobody, 0, 0666, "", true},
      {"the file and its folder are the user's: replaced", kNobody, kNobody, 0640, "", false},
      {"a read-only file is left alone", kNobody, kNobody, 0444,
       "open " + Path("box/deploy.yaml") + ": permission denied", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = Path("box/deploy.yaml");
    ASSERT_EQ(mkdir(Path("box").c_str(), 0755), 0);
    Write("box/deploy.yaml", "old\n");
    ASSERT_EQ(chown(Path("box").c_str(), c.dir_owner, c.dir_owner), 0);
    ASSERT_EQ(chown(file.c_str(), c.file_owner, c.file_owner), 0);
    ASSERT_EQ(chmod(file.c_str(), c.file_mode), 0);
    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);

    EXPECT_EQ(ReplaceAsNobody(file, "new\n"), c.error);

    EXPECT_EQ(Read("box/deploy.yaml"), c.error.empty() ? "new\n" : "old\n");
    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino == before.st_ino, c.same_file);
    EXPECT_EQ(after.st_uid, c.file_owner);
    EXPECT_EQ(after.st_mode & 07777, c.file_mode);
    EXPECT_EQ(Entries("box"), std::vector<std::string>{"deploy.yaml"});
    std::filesystem::remove_all(Path("box"));
  }
}

// A node that is not a regular file is never renamed over: a named pipe
// without a reader fails at once and stays a pipe.
TEST_F(AtomicFileTest, NamedPipeIsNotReplaced) {
  ASSERT_EQ(mkfifo(Path("deploy.yaml").c_str(), 0644), 0);
  Result<void> done = ReplaceFileContents(Path("deploy.yaml"), "x\n");
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().message(), "open " + Path("deploy.yaml") + ": no such device or address");
  struct stat st;
  ASSERT_EQ(lstat(Path("deploy.yaml").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(Entries(), std::vector<std::string>{"deploy.yaml"});
}

// The content given in pieces reads back before it replaces the file, from
// the temporary file or, for a file rewritten in place, from memory.
TEST_F(AtomicFileTest, ReplacementInPiecesReadsBackBeforeItReplaces) {
  Write("deploy.yaml", "old\n");
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0644), 0);
  for (const char* name : {"deploy.yaml", "pipe"}) {
    SCOPED_TRACE(name);
    Result<FileReplacement> r = FileReplacement::Begin(Path(name));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    for (std::string_view piece : {"one ", "two ", "three\n"}) {
      ASSERT_TRUE(r->Append(piece).has_value());
    }
    char buffer[32];
    EXPECT_EQ(std::string(buffer, r->ReadAt(0, buffer, sizeof buffer).value()), "one two three\n");
    EXPECT_EQ(std::string(buffer, r->ReadAt(4, buffer, 3).value()), "two");
    EXPECT_EQ(std::string(buffer, r->ReadAt(8, buffer, sizeof buffer).value()), "three\n");
    EXPECT_EQ(r->ReadAt(14, buffer, sizeof buffer).value(), 0u);
    EXPECT_EQ(r->ReadAt(99, buffer, sizeof buffer).value(), 0u);
  }
  // Dropped without Commit: nothing changed, nothing left.
  EXPECT_EQ(Read("deploy.yaml"), "old\n");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"deploy.yaml", "pipe"}));

  Result<FileReplacement> r = FileReplacement::Begin(Path("deploy.yaml"));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_TRUE(r->Append("new ").has_value());
  ASSERT_TRUE(r->Append("text\n").has_value());
  EXPECT_EQ(Read("deploy.yaml"), "old\n");
  ASSERT_TRUE(r->Commit().has_value());
  EXPECT_EQ(Read("deploy.yaml"), "new text\n");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"deploy.yaml", "pipe"}));
}

TEST_F(AtomicFileTest, MakeDirsCreatesMissingParentsAndKeepsExistingOnes) {
  mode_t old = umask(022);
  Result<void> made = MakeDirs(Path("a/b/c/"), 0777);
  umask(old);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  struct stat st;
  ASSERT_EQ(stat(Path("a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  ASSERT_EQ(chmod(Path("a/b").c_str(), 0700), 0);
  EXPECT_TRUE(MakeDirs(Path("a/b"), 0755).has_value());
  ASSERT_EQ(stat(Path("a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(AtomicFileTest, MakeDirsFailsOnAFileInThePath) {
  Write("file", "x");
  Result<void> made = MakeDirs(Path("file/sub"), 0755);
  ASSERT_FALSE(made.has_value());
  // The failure names the element that is in the way.
  EXPECT_EQ(made.error().message(), "mkdir " + Path("file") + ": not a directory");
  made = MakeDirs(Path("file"), 0755);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().message(), "mkdir " + Path("file") + ": not a directory");
}

}  // namespace
}  // namespace tarnwick::sys
