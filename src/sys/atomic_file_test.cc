/*
 * Checks file replacement, in-place rewriting with its journal, link resolution and directory
 * creation against real files in a scratch directory. A test sets up files, links, owners, limits
 * or mounts, makes one call, and then compares the content, the inode data and the directory
 * listing; the listing is what shows a temporary file or journal left behind. Work that needs
 * another user or a lower limit runs in a forked child, which hands its error text back through a
 * pipe. Failing disk calls are simulated by giving RewriteInPlace a table of replaced system
 * calls. Tests that need root, a mount or particular attributes skip themselves where these cannot
 * be had.
 */
#include "sys/atomic_file.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sys/file_io.h"
#include "sys/rewrite_in_place.h"
#include "sys/rewrite_journal.h"
#include "sys/testing/scratch_dir.h"
#include "sys/testing/whole_file.h"

namespace tarnwick::sys {
namespace {

// Serves as both user and group number: files are handed to it, the child process runs as it, and
// the test ACL names it.
constexpr uid_t kNobody = 65534;

// GoogleTest builds a new fixture for each test, so each starts with its own scratch directory and
// can compare the complete listing with what it put there.
class AtomicFileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // The assertion makes this return void, and a failure in it leaves just this helper: the failure
  // is recorded, but the calling test runs on.
  void Write(const std::string& name, const std::string& text) {
    ASSERT_TRUE(WriteWholeFile(Path(name), text, 0644).has_value());
  }

  // Returns a value, so it has to use EXPECT rather than ASSERT. A file that cannot be read
  // records a failure and gives "", and the error text is taken solely in that failing branch.
  std::string Read(const std::string& name) {
    Result<std::string> text = ReadWholeFile(Path(name));
    EXPECT_TRUE(text.has_value()) << text.error().message();
    return text.value_or("");
  }

  // The tests compare the result with vectors in name order, and they count on names with a
  // leading dot being listed, since temporary files and journals have such names.
  std::vector<std::string> Entries(const std::string& sub = "") {
    return ListDirectory(sub.empty() ? dir_ : Path(sub)).value();
  }

  // Must stay declared before dir_: members are initialised in the order of declaration, and dir_
  // takes its value from this one.
  ScratchDir scratch_{"atomic-file-test"};
  const std::string dir_ = scratch_.path();
};

// Covers a chain (abs to rel to real/file), a dangling link, a plain file and a missing one. The
// last two come back as given, because a final element that is no link ends the walk whether or
// not it exists.
TEST_F(AtomicFileTest, ResolveFollowsRelativeAbsoluteAndDanglingLinks) {
  ASSERT_EQ(mkdir(Path("real").c_str(), 0755), 0);
  Write("real/file", "x");
  ASSERT_EQ(symlink("real/file", Path("rel").c_str()), 0);
  ASSERT_EQ(symlink(Path("rel").c_str(), Path("abs").c_str()), 0);
  // The link's text counts from the folder "real" that holds it, so "../gone" means gone in the
  // scratch directory, which is what the third expectation asks for.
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

  // The resolved path has no links in its directory part, so the expected one is built from the
  // scratch directory's real path. With a null buffer realpath allocates the result, hence the
  // copy and the free.
  char* real_dir = realpath(dir_.c_str(), nullptr);
  ASSERT_NE(real_dir, nullptr);
  std::string real = real_dir;
  free(real_dir);
  EXPECT_EQ(ResolveFinalLink(Path("deploy.yaml")).value(),
            real + "/cfg/releases/shared/deploy.yaml");
  // A path whose directory part passes the linked directory and goes up.
  EXPECT_EQ(ResolveFinalLink(Path("cfg/current/../shared/deploy.yaml")).value(),
            real + "/cfg/releases/shared/deploy.yaml");

  // The same resolution through the public call: the text must land in releases/shared, and the
  // decoy must keep its own.
  ASSERT_TRUE(ReplaceFileContents(Path("deploy.yaml"), "new\n").has_value());
  EXPECT_EQ(Read("cfg/releases/shared/deploy.yaml"), "new\n");
  EXPECT_EQ(Read("cfg/shared/deploy.yaml"), "decoy\n");
  // lstat looks at the link itself. stat would follow it and report a regular file or directory
  // even where the link was intact.
  for (const char* link : {"deploy.yaml", "cfg/current", "cfg/releases/7/deploy.yaml"}) {
    struct stat st;
    ASSERT_EQ(lstat(Path(link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
  }
  // The temporary file is made in the directory of the file finally named, so this is the
  // directory to look in for leftovers.
  EXPECT_EQ(Entries("cfg/releases/shared"), std::vector<std::string>{"deploy.yaml"});
}

TEST_F(AtomicFileTest, ResolveFailsWhereNoFileCanBe) {
  // A dangling link into a folder that does not exist.
  ASSERT_EQ(symlink("gone/deploy.yaml", Path("dangling").c_str()), 0);
  // The file named by a dangling link may be missing, but its directory may not: "gone" does not
  // exist, so no file could be created there.
  Result<std::string> resolved = ResolveFinalLink(Path("dangling"));
  ASSERT_FALSE(resolved.has_value());
  char* real_dir = realpath(dir_.c_str(), nullptr);
  ASSERT_NE(real_dir, nullptr);
  std::string real = real_dir;
  free(real_dir);
  // The message names the place the link leads to, with its directory resolved, and not the link
  // that was passed in.
  EXPECT_EQ(resolved.error().message(),
            "open " + real + "/gone/deploy.yaml: no such file or directory");
  EXPECT_FALSE(ReplaceFileContents(Path("dangling"), "x\n").has_value());
  EXPECT_EQ(Entries(), std::vector<std::string>{"dangling"});

  // A loop among the directories on the way.
  ASSERT_EQ(symlink("d2", Path("d1").c_str()), 0);
  // d1 and d2 name each other, so the directory part can never be resolved. Here the message
  // carries the path as the caller gave it.
  ASSERT_EQ(symlink("d1", Path("d2").c_str()), 0);
  resolved = ResolveFinalLink(Path("d1/deploy.yaml"));
  ASSERT_FALSE(resolved.has_value());
  EXPECT_EQ(resolved.error().message(),
            "open " + Path("d1/deploy.yaml") + ": too many levels of symbolic links");
}

// Here the loop is in the last element, whose links are followed one by one, while the test above
// has it in the directory part. Both must end with the same wording instead of running on.
TEST_F(AtomicFileTest, ResolveReportsALoop) {
  ASSERT_EQ(symlink("b", Path("a").c_str()), 0);
  ASSERT_EQ(symlink("a", Path("b").c_str()), 0);
  Result<std::string> resolved = ResolveFinalLink(Path("a"));
  ASSERT_FALSE(resolved.has_value());
  EXPECT_EQ(resolved.error().message(),
            "open " + Path("a") + ": too many levels of symbolic links");
}

TEST_F(AtomicFileTest, ReplacesContentKeepingBitsAndOwnerAndLeavesNoTemporary) {
  // The old text is the longer one, so a tail left over from it would show up in the comparison.
  Write("deploy.yaml", "old text that is longer than the new one\n");
  // Includes the set-group-ID bit, which a copy of just the nine rwx bits would lose.
  ASSERT_EQ(chmod(Path("deploy.yaml").c_str(), 02640), 0);
  // Root can hand the file to another user; the replacement must keep that owner.
  bool root = geteuid() == 0;
  if (root) {
    // Done after the chmod, yet the set-group-ID bit survives: Linux drops it on a chown by root
    // where the group may execute, and 02640 gives the group read alone.
    ASSERT_EQ(chown(Path("deploy.yaml").c_str(), 65534, 65534), 0);
  }

  ASSERT_TRUE(ReplaceFileContents(Path("deploy.yaml"), "new\n").has_value());

  EXPECT_EQ(Read("deploy.yaml"), "new\n");
  struct stat st;
  ASSERT_EQ(stat(Path("deploy.yaml").c_str(), &st), 0);
  // The mask 07777 removes the file type and keeps the set-ID and sticky bits along with rwx, so
  // the bit set above is compared too.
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
  // Differs from the default create_mode of 0644, so the 0600 found at the end can have come from
  // the original file alone.
  ASSERT_EQ(chmod(Path("shared/base.yaml").c_str(), 0600), 0);
  ASSERT_EQ(symlink("shared/base.yaml", Path("middle").c_str()), 0);
  ASSERT_EQ(symlink("middle", Path("deploy.yaml").c_str()), 0);

  ASSERT_TRUE(ReplaceFileContents(Path("deploy.yaml"), "new\n").has_value());

  struct stat st;
  ASSERT_EQ(lstat(Path("deploy.yaml").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // Each link of the chain is checked by itself: a rename over "middle" would leave deploy.yaml a
  // link and still cut base.yaml off.
  ASSERT_EQ(lstat(Path("middle").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Read("shared/base.yaml"), "new\n");
  ASSERT_EQ(stat(Path("shared/base.yaml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(Entries("shared"), std::vector<std::string>{"base.yaml"});
}

TEST_F(AtomicFileTest, CreatesAMissingFileWithTheCreateModeLessTheMask) {
  // The mask belongs to the whole process, so it is put back before the first assertion that could
  // leave the test. With 022 the requested 0666 becomes 0666 & ~022 = 0644.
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
  // Looks for the path alone, so the test does not fix which step reports the failure.
  EXPECT_NE(done.error().message().find(Path("deploy.yaml")), std::string::npos)
      << done.error().message();
  EXPECT_EQ(Entries(), std::vector<std::string>{"deploy.yaml"});
}

// ReplaceFileContents(path, data, 0644, journal_dir) in a child process, after
// `prepare` (false: the child could not be prepared): the error's text, "" on
// success, or how the child ended when it did not return.
std::string ReplaceInChild(const std::string& path, std::string_view data,
                           const std::function<bool()>& prepare,
                           const std::string& journal_dir = "") {
  // The pipe must exist before the fork so that both processes hold its ends. The child's error
  // text is its only message to the parent.
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t child = fork();
  // A child is used because `prepare` may give up root, lower a limit or change a signal's action.
  // Such changes end with the child and leave the test process as it was.
  if (child == 0) {
    close(fds[0]);
    std::string result;
    if (!prepare()) {
      // Sent back like an error of the call itself. It equals no expected text, so a failed
      // preparation cannot pass for success.
      result = "cannot prepare the child";
    } else if (Result<void> done = ReplaceFileContents(path, data, 0644, journal_dir); !done) {
      result = done.error().message();
    }
    // _exit skips exit handlers and the flushing of stdio buffers copied from the parent, so no
    // test output appears twice. Status 1 tells the parent that the text is incomplete; an empty
    // text would otherwise read as success.
    _exit(WriteFully(fds[1], result, "pipe") ? 0 : 1);
  }
  // The parent's copy of the write end has to go first: while it is open, reading to the end of
  // the pipe would never finish.
  close(fds[1]);
  // Reads before waiting. In the other order a child blocked on a full pipe and a parent waiting
  // for its end would hold each other up.
  Result<std::string> result = ReadAll(fds[0], "pipe");
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by a signal, as by SIGXFSZ, has sent nothing. Reported as text, its end fails
  // the caller's comparison instead of looking like success.
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return result.value_or("pipe failed");
}

// The order matters: groups first, then the group, and the user last, because a process that has
// given up root may no longer change its groups. Setting the real, effective and saved numbers
// together leaves no way back, so this belongs in a child process.
bool BecomeNobody() {
  return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
         setresuid(kNobody, kNobody, kNobody) == 0;
}

// ReplaceFileContents(path, data, 0644, journal_dir) in a child process that
// runs as the user nobody: the error's text, or "" on success.
std::string ReplaceAsNobody(const std::string& path, std::string_view data,
                            const std::string& journal_dir = "") {
  // Works only for a caller running as root, since setgroups fails otherwise and the result is
  // then "cannot prepare the child". The tests that use it skip themselves for other users.
  return ReplaceInChild(path, data, BecomeNobody, journal_dir);
}

// When the file cannot be replaced by a new one, its content is rewritten in
// place, which keeps the file itself, with its old text kept in a journal beside
// it or, when its folder is closed, in the journal directory given; a file the
// process may not write keeps its content. A user other than root meets these
// states.
TEST_F(AtomicFileTest, StatesOfAnUnprivilegedReplacement) {
  if (geteuid() != 0) GTEST_SKIP() << "root is needed to hand files to nobody";
  // The child runs as nobody and has to search this directory to reach the paths below it.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const std::string journals = Path("data");
  ASSERT_EQ(mkdir(journals.c_str(), 0700), 0);
  // With mode 0700 the owner alone may create files here, so the journal directory is handed to
  // the user the child will be.
  ASSERT_EQ(chown(journals.c_str(), kNobody, kNobody), 0);
  // The folder gets mode 0755, so dir_owner 0 means that nobody may not add files to it. A file
  // owned by 0 with mode 0666 can be written by nobody, but its owner cannot be given to a new
  // file, which leads to the in-place path.
  struct Case {
    const char* what;
    uid_t dir_owner;
    uid_t file_owner;
    mode_t file_mode;
    std::string journal_dir;
    std::string error;  // "" for success
    bool same_file;     // the file's inode number kept
  } cases[] = {
      {"a folder closed to new files: rewritten in place", 0, kNobody, 0644, journals, "", true},
      {"a folder closed to new files, nowhere else for the journal: refused", 0, kNobody, 0644, "",
       "open " + Path("box/.deploy.yaml.journal") + ": permission denied", true},
      {"an owner that cannot be given: rewritten in place", kNobody, 0, 0666, journals, "", true},
      {"the file and its folder are the user's: replaced", kNobody, kNobody, 0640, journals, "",
       false},
      {"a read-only file is left alone", kNobody, kNobody, 0444, journals,
       "open " + Path("box/deploy.yaml") + ": permission denied", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = Path("box/deploy.yaml");
    // Made anew for each case and removed at the end, so no owner, mode or leftover file carries
    // over.
    ASSERT_EQ(mkdir(Path("box").c_str(), 0755), 0);
    Write("box/deploy.yaml", "old\n");
    ASSERT_EQ(chown(Path("box").c_str(), c.dir_owner, c.dir_owner), 0);
    ASSERT_EQ(chown(file.c_str(), c.file_owner, c.file_owner), 0);
    // Sets the exact mode whatever the file-creation mask is; 0666 in particular would lose bits
    // to the usual mask when a file is created.
    ASSERT_EQ(chmod(file.c_str(), c.file_mode), 0);
    struct stat before;
    // Taken before the call, as the inode number tells a rewrite in place (kept) from a rename
    // (changed).
    ASSERT_EQ(stat(file.c_str(), &before), 0);

    EXPECT_EQ(ReplaceAsNobody(file, "new\n", c.journal_dir), c.error);

    EXPECT_EQ(Read("box/deploy.yaml"), c.error.empty() ? "new\n" : "old\n");
    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    // Compared both ways: an in-place rewrite must keep the number, and a replacement must change
    // it. A new file cannot have received the old number, because both files exist until the
    // rename.
    EXPECT_EQ(after.st_ino == before.st_ino, c.same_file);
    EXPECT_EQ(after.st_uid, c.file_owner);
    EXPECT_EQ(after.st_mode & 07777, c.file_mode);
    EXPECT_EQ(Entries("box"), std::vector<std::string>{"deploy.yaml"});
    // A journal placed here while the file was rewritten has to be gone once the call returns.
    EXPECT_EQ(Entries("data"), std::vector<std::string>{});
    std::filesystem::remove_all(Path("box"));
  }
}

// A node that is not a regular file is never renamed over: a named pipe
// without a reader fails at once and stays a pipe.
TEST_F(AtomicFileTest, NamedPipeIsNotReplaced) {
  ASSERT_EQ(mkfifo(Path("deploy.yaml").c_str(), 0644), 0);
  Result<void> done = ReplaceFileContents(Path("deploy.yaml"), "x\n");
  ASSERT_FALSE(done.has_value());
  // This is ENXIO, which a non-blocking open for writing gives when nobody reads the pipe. A
  // blocking open would wait for a reader and hang the test.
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
  // The regular file takes the route through a temporary file, the pipe the one through memory;
  // ReadAt must answer alike for both.
  for (const char* name : {"deploy.yaml", "pipe"}) {
    SCOPED_TRACE(name);
    Result<FileReplacement> r = FileReplacement::Begin(Path(name));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    for (std::string_view piece : {"one ", "two ", "three\n"}) {
      ASSERT_TRUE(r->Append(piece).has_value());
    }
    char buffer[32];
    // The pieces make 14 bytes: "one " at 0 to 3, "two " at 4 to 7 and "three\n" at 8 to 13.
    // Offset 14 is thus the end and 99 lies past it, and both give 0 bytes rather than an error.
    EXPECT_EQ(std::string(buffer, r->ReadAt(0, buffer, sizeof buffer).value()), "one two three\n");
    EXPECT_EQ(std::string(buffer, r->ReadAt(4, buffer, 3).value()), "two");
    EXPECT_EQ(std::string(buffer, r->ReadAt(8, buffer, sizeof buffer).value()), "three\n");
    EXPECT_EQ(r->ReadAt(14, buffer, sizeof buffer).value(), 0u);
    EXPECT_EQ(r->ReadAt(99, buffer, sizeof buffer).value(), 0u);
  }
  // Dropped without Commit: nothing changed, nothing left.
  EXPECT_EQ(Read("deploy.yaml"), "old\n");
  // Each replacement was dropped at the end of its loop pass. The pipe without a reader was no
  // obstacle so far, since nothing is sent to it before Commit.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"deploy.yaml", "pipe"}));

  Result<FileReplacement> r = FileReplacement::Begin(Path("deploy.yaml"));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_TRUE(r->Append("new ").has_value());
  ASSERT_TRUE(r->Append("text\n").has_value());
  // All pieces are appended by now, yet the file must still show the old text until Commit.
  EXPECT_EQ(Read("deploy.yaml"), "old\n");
  ASSERT_TRUE(r->Commit().has_value());
  EXPECT_EQ(Read("deploy.yaml"), "new text\n");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"deploy.yaml", "pipe"}));
}

// The system calls of an in-place rewrite, of which one fails once, with
// `err`: the call named `call` after `after` of its kind have succeeded, or,
// for "write", once `after` bytes have been written (the write reaching that
// point stops there, as on a disk that fills up half-way). Without
// reservation, fallocate is unsupported (EOPNOTSUPP).
class FaultyDisk {
 public:
  FaultyDisk(bool can_reserve, std::string call, int err, uint64_t after)
      : can_reserve_(can_reserve), call_(std::move(call)), err_(err), after_(after) {}

  // The functions hold a pointer to this object, so it must outlive the table, and copies of the
  // table share one count. `real` is captured by value, as the local variable is gone once this
  // returns.
  InPlaceCalls Calls() {
    InPlaceCalls real = SystemInPlaceCalls();
    return {
        .allocate =
            [this, real](int fd, off_t offset, off_t length) {
              // Answered before Fails is asked, so missing support for reservation does not use up
              // the one planned failure.
              if (!can_reserve_) return errno = EOPNOTSUPP, -1;
              return Fails("allocate") ? -1 : real.allocate(fd, offset, length);
            },
        .write_at = [this, real](int fd, const void* data, size_t size, off_t offset) -> ssize_t {
          // Writes are counted in bytes and the other calls by number, so "write" is handled here
          // and never passed to Fails. Once the failure is spent, writes go through again, which
          // lets the old text be put back.
          if (call_ == "write" && !spent_) {
            if (after_ == 0) return spent_ = true, errno = err_, -1;
            // With after_ = 10 a write of 22 bytes is cut to 10 and returns that short count,
            // leaving after_ at 0. The next write then fails with err_.
            size = std::min<uint64_t>(size, after_);
            after_ -= size;
          }
          return real.write_at(fd, data, size, offset);
        },
        .truncate =
            [this, real](int fd, off_t length) {
              return Fails("truncate") ? -1 : real.truncate(fd, length);
            },
        .sync = [this, real](int fd) { return Fails("sync") ? -1 : real.sync(fd); },
    };
  }

 private:
  // Counts calls of the chosen kind alone: with after_ = 0 the first one fails, with 1 the second.
  // After that spent_ lets all of them succeed, so undoing the rewrite meets a working disk.
  bool Fails(const std::string& call) {
    if (spent_ || call != call_) return false;
    if (after_ > 0) return --after_, false;
    spent_ = true;
    errno = err_;
    return true;
  }

  bool can_reserve_;
  std::string call_;
  int err_;
  uint64_t after_;
  bool spent_ = false;
};

// Whatever step of an in-place rewrite fails, the file holds the old text or
// the new one, whole.
TEST_F(AtomicFileTest, InPlaceRewriteLeavesTheFileWhole) {
  // The old text has 16 bytes, the longer one 22 and the shorter one 5, so the byte counts in the
  // cases below can be placed in the text.
  const std::string old_text = "image:\n  tag: a\n";
  const std::string longer = "image:\n    tag: 1.4.3\n";
  const std::string shorter = "a: b\n";
  const std::string path = Path("deploy.yaml");
  // In the cases without reservation 22 - 16 = 6 bytes lie past the old end. If these go first, as
  // the case names say, a limit of 2 stops among them, and a limit of 10 stops 4 bytes into the
  // start of the file.
  struct Case {
    const char* what;
    std::string text;
    bool can_reserve;
    std::string call;  // the failing one, "" for none
    int err;
    uint64_t after;
    std::string error;  // "" for success
    std::string left;   // the content afterwards
  } cases[] = {
      {"longer", longer, true, "", 0, 0, "", longer},
      {"shorter", shorter, true, "", 0, 0, "", shorter},
      {"empty", "", true, "", 0, 0, "", ""},
      {"longer without reservation", longer, false, "", 0, 0, "", longer},
      {"shorter without reservation", shorter, false, "", 0, 0, "", shorter},
      {"no space to reserve", longer, true, "allocate", ENOSPC, 0,
       "write " + path + ": no space left on device", old_text},
      {"no space to fill the holes of a shorter text", shorter, true, "allocate", ENOSPC, 0,
       "write " + path + ": no space left on device", old_text},
      {"without reservation, the part past the old end does not fit", longer, false, "write",
       ENOSPC, 2, "write " + path + ": no space left on device", old_text},
      {"without reservation, the part past the old end is not stored", longer, false, "sync", EIO,
       0, "sync " + path + ": input/output error", old_text},
      {"without reservation, the start fails half-way", longer, false, "write", EIO, 10,
       "write " + path + ": input/output error", old_text},
      {"longer, a write fails half-way", longer, true, "write", EIO, 10,
       "write " + path + ": input/output error", old_text},
      {"shorter, a write fails half-way", shorter, true, "write", EIO, 3,
       "write " + path + ": input/output error", old_text},
      {"longer, the flush fails", longer, true, "sync", EIO, 0,
       "sync " + path + ": input/output error", old_text},
      {"shorter, the cut fails", shorter, true, "truncate", EIO, 0,
       "truncate " + path + ": input/output error", old_text},
      {"shorter, the flush after the cut fails", shorter, true, "sync", EIO, 0,
       "sync " + path + ": input/output error", old_text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the old text back for each case, since the successful ones have replaced it.
    Write("deploy.yaml", old_text);
    // A new disk for each case: its failure can happen just once, and its count is used up along
    // the way.
    FaultyDisk disk(c.can_reserve, c.call, c.err, c.after);
    Result<void> done = RewriteInPlace(path, c.text, 0644, disk.Calls());
    EXPECT_EQ(done ? "" : done.error().message(), c.error);
    EXPECT_EQ(Read("deploy.yaml"), c.left);
    // Holds for the failing cases as well: once the old text is back, the journal has to be gone.
    EXPECT_EQ(Entries(), std::vector<std::string>{"deploy.yaml"});
  }
}

// A file system that fails the writing back too: the journal stays, the error
// says where the old text is, and the next run puts it back.
TEST_F(AtomicFileTest, InPlaceRewriteThatCannotBeUndoneLeavesItsJournal) {
  const std::string old_text = "image:\n  tag: a\n";
  const std::string path = Path("deploy.yaml");
  Write("deploy.yaml", old_text);
  InPlaceCalls calls = SystemInPlaceCalls();
  // Unlike FaultyDisk, this one never recovers. Both texts begin with the same nine bytes and
  // differ at the tenth, so a rewrite from the start that stops after 10 bytes has already damaged
  // the file.
  size_t budget = 10;  // bytes the disk still takes, then every write fails
  calls.write_at = [&](int fd, const void* data, size_t size, off_t offset) -> ssize_t {
    if (budget == 0) return errno = EIO, -1;
    size = std::min(size, budget);
    budget -= size;
    return pwrite(fd, data, size, offset);
  };
  Result<void> done = RewriteInPlace(path, "image:\n    tag: 1.4.3\n", 0644, calls);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().message(), "write " + path +
                                        ": input/output error (the previous text "
                                        "is kept in " +
                                        Path(".deploy.yaml.journal") +
                                        " and put back by the next run)");
  // The file must really be damaged at this point; otherwise the restoring below would prove
  // nothing.
  EXPECT_NE(Read("deploy.yaml"), old_text);
  EXPECT_EQ(Entries(), (std::vector<std::string>{".deploy.yaml.journal", "deploy.yaml"}));
  // The journal directory is empty because the journal lies beside the file. This call uses the
  // real system calls, so the writing back succeeds and the journal is removed.
  EXPECT_EQ(UndoInterruptedRewrite(path, "").value(), JournalOutcome::kRestored);
  EXPECT_EQ(Read("deploy.yaml"), old_text);
  EXPECT_EQ(Entries(), std::vector<std::string>{"deploy.yaml"});
}

TEST_F(AtomicFileTest, FileWithASecondNameIsRewrittenInPlace) {
  Write("deploy.yaml", "old\n");
  // A rename would give the new content to one name and leave the old inode under the other, so a
  // file with two names has to be rewritten in place.
  ASSERT_EQ(link(Path("deploy.yaml").c_str(), Path("twin.yaml").c_str()), 0);
  struct stat before;
  ASSERT_EQ(stat(Path("deploy.yaml").c_str(), &before), 0);

  ASSERT_TRUE(ReplaceFileContents(Path("deploy.yaml"), "new text\n").has_value());

  EXPECT_EQ(Read("deploy.yaml"), "new text\n");
  EXPECT_EQ(Read("twin.yaml"), "new text\n");
  struct stat after;
  ASSERT_EQ(stat(Path("deploy.yaml").c_str(), &after), 0);
  // The same inode with two names shows that the link was kept, not that two files happen to hold
  // equal text.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"deploy.yaml", "twin.yaml"}));
}

// Nothing is written past the file-size limit: SIGXFSZ keeps its default
// action here, which would end the process.
TEST_F(AtomicFileTest, FileSizeLimitFailsBeforeAnythingIsWritten) {
  const std::string old_text = "image:\n  tag: a\n";
  // The pass with two names comes first and removes the second name at its end, so the other pass
  // finds a file that can be replaced by a rename.
  for (bool second_name : {true, false}) {
    SCOPED_TRACE(second_name ? "in place" : "through a side file");
    Write("deploy.yaml", old_text);
    if (second_name) {
      ASSERT_EQ(link(Path("deploy.yaml").c_str(), Path("twin.yaml").c_str()), 0);
    }
    std::string error = ReplaceInChild(Path("deploy.yaml"), "image:\n    tag: 1.4.3\n", [&] {
      // The limit is the old text's 16 bytes, and the new text has 22. It is set in the child, so
      // the test process can still write its own files.
      struct rlimit limit = {old_text.size(), old_text.size()};
      // An ignored signal stays ignored across fork, which would hide a write past the limit; the
      // default action makes it end the child visibly.
      return signal(SIGXFSZ, SIG_DFL) != SIG_ERR && setrlimit(RLIMIT_FSIZE, &limit) == 0;
    });
    if (second_name) {
      EXPECT_EQ(error, "write " + Path("deploy.yaml") + ": file too large");
      EXPECT_EQ(Entries(), (std::vector<std::string>{"deploy.yaml", "twin.yaml"}));
      ASSERT_EQ(unlink(Path("twin.yaml").c_str()), 0);
    } else {
      // The side file's name is made up anew each time.
      EXPECT_TRUE(error.starts_with("write " + Path(".deploy.yaml.tmp"))) << error;
      // The random part of the name sits between the two checked ends, so the start and the reason
      // are compared separately.
      EXPECT_TRUE(error.ends_with(": file too large")) << error;
      EXPECT_EQ(Entries(), std::vector<std::string>{"deploy.yaml"});
    }
    EXPECT_EQ(Read("deploy.yaml"), old_text);
  }
}

// Unmounts the file system mounted at `path` when it goes.
class MountGuard {
 public:
  explicit MountGuard(std::string path) : path_(std::move(path)) {}
  // MNT_DETACH takes the mount out of the tree at once, even while something still uses it. The
  // guard is a local of the test body, so this runs before the fixture's scratch directory goes.
  ~MountGuard() { umount2(path_.c_str(), MNT_DETACH); }

 private:
  std::string path_;
};

TEST_F(AtomicFileTest, FullFileSystemLeavesTheFileAsItWas) {
  if (geteuid() != 0) GTEST_SKIP() << "root is needed to mount a small tmpfs";
  ASSERT_EQ(mkdir(Path("disk").c_str(), 0755), 0);
  if (mount("tmpfs", Path("disk").c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  // Created after the mount has succeeded, so that an assertion leaving the test early still
  // unmounts.
  MountGuard guard(Path("disk"));
  // One page of old text; the new one needs a second.
  std::string old_text = "image:\n  tag: a\n";
  // 16 bytes of text, 4096 - 16 - 1 = 4079 of '#' and a newline make exactly 4096.
  old_text += std::string(4096 - old_text.size() - 1, '#') + "\n";
  Write("disk/deploy.yaml", old_text);
  ASSERT_EQ(link(Path("disk/deploy.yaml").c_str(), Path("disk/twin.yaml").c_str()), 0);
  {
    UniqueFd filler(open(Path("disk/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(filler);
    const std::string page(4096, 'x');
    // Takes page after page until the write fails for lack of space. The file stays, so the space
    // remains taken after the descriptor is closed.
    while (write(filler.get(), page.data(), page.size()) > 0) {
    }
  }
  // Replaces the first 16 bytes by 22, giving 4102 bytes: 6 too many for the one page the file
  // holds.
  std::string new_text = "image:\n    tag: 1.4.3\n" + old_text.substr(16);

  for (bool second_name : {true, false}) {
    SCOPED_TRACE(second_name ? "in place" : "through a side file");
    if (!second_name) {
      // With a single name left the file takes the route through a temporary file, which finds no
      // space either.
      ASSERT_EQ(unlink(Path("disk/twin.yaml").c_str()), 0);
    }
    Result<void> done = ReplaceFileContents(Path("disk/deploy.yaml"), new_text);
    ASSERT_FALSE(done.has_value());
    if (second_name) {
      // The in-place route names the file itself, so its whole text is known. The other route
      // names a temporary file, so just the reason is compared.
      EXPECT_EQ(done.error().message(),
                "write " + Path("disk/deploy.yaml") + ": no space left on device");
    } else {
      EXPECT_TRUE(done.error().message().ends_with(": no space left on device"))
          << done.error().message();
    }
    EXPECT_EQ(Read("disk/deploy.yaml"), old_text);
  }
  EXPECT_EQ(Entries("disk"), (std::vector<std::string>{"deploy.yaml", "filler"}));
}

TEST_F(AtomicFileTest, BindMountedFileIsRewrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "root is needed to mount a file";
  Write("host.yaml", "old\n");
  // The mount needs an existing file to lie on. It is empty so that it can be told from the
  // mounted one later.
  Write("deploy.yaml", "");
  if (mount(Path("host.yaml").c_str(), Path("deploy.yaml").c_str(), nullptr, MS_BIND, nullptr) !=
      0) {
    GTEST_SKIP() << "cannot bind-mount a file here";
  }
  {
    // The inner block ends the mount before the last checks, so that they see the directory
    // without it.
    MountGuard guard(Path("deploy.yaml"));
    Result<void> done = ReplaceFileContents(Path("deploy.yaml"), "new\n");
    ASSERT_TRUE(done.has_value()) << done.error().message();
    EXPECT_EQ(Read("deploy.yaml"), "new\n");
  }
  // The text reached the mounted file, and the empty one beneath shows again untouched. The kernel
  // refuses a rename over a mount point, so this result needs the in-place route.
  EXPECT_EQ(Read("host.yaml"), "new\n");
  EXPECT_EQ(Read("deploy.yaml"), "");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"deploy.yaml", "host.yaml"}));
}

// An access ACL's value (system.posix_acl_access, or the default ACL of a
// folder): the owner rw, the user nobody rw, the group r, mask rw, others r.
std::string NobodyMayWriteAcl() {
  std::string value;
  // Appends the lowest byte first whatever the machine's own byte order, as the attribute's format
  // is little-endian. put(65534, 4) gives the bytes FE FF 00 00.
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) value.push_back(static_cast<char>(v >> (8 * i)));
  };
  put(2, 4);  // version
  // Permission 6 is read and write, 4 read alone. The kernel expects the entries in this order,
  // and ~0u stands where an entry names no user or group. The value has 4 + 5 * 8 = 44 bytes.
  struct {
    uint16_t tag, perm;
    uint32_t id;
  } entries[] = {
      {0x01, 6, ~0u}, {0x02, 6, kNobody}, {0x04, 4, ~0u}, {0x10, 6, ~0u}, {0x20, 4, ~0u}};
  for (const auto& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return value;
}

// Every extended attribute of the file at `path`, by name.
std::map<std::string, std::string> Attributes(const std::string& path) {
  std::map<std::string, std::string> attributes;
  char names[65536];
  // Fills the buffer with names that each end in a zero byte, so the loop moves on by the name's
  // length plus one. On failure the size is -1, the loop does not run and the map stays empty.
  ssize_t size = llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(strlen(names + at)) + 1) {
    // 65536 bytes is the largest attribute value Linux allows, and the same holds for the list of
    // names, so neither call needs a second try with more room.
    char value[65536];
    ssize_t n = lgetxattr(path.c_str(), names + at, value, sizeof value);
    attributes[names + at] = std::string(value, n > 0 ? static_cast<size_t>(n) : 0);
  }
  return attributes;
}

// The new file carries the original's extended attributes, its ACL among
// them, and no others: access is what it was, and the replacement stays atomic.
TEST_F(AtomicFileTest, AttributesAndAclGoOverToTheNewFile) {
  const std::string acl = NobodyMayWriteAcl();
  struct Case {
    const char* what;
    std::map<std::string, std::string> set;
    bool folder_default_acl;
  } cases[] = {
      {"user attributes", {{"user.note", "kept"}, {"user.empty", ""}}, false},
      {"an ACL", {{"system.posix_acl_access", acl}}, false},
      {"an ACL and a user attribute, in a folder with a default ACL",
       {{"system.posix_acl_access", acl}, {"user.note", "kept"}},
       true},
      {"none, in a folder whose default ACL the new file would inherit", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = Path("box/deploy.yaml");
    ASSERT_EQ(mkdir(Path("box").c_str(), 0755), 0);
    Write("box/deploy.yaml", "old\n");
    // Set after the file was written, so the original does not inherit an ACL from the folder. A
    // file created later would, and the replacement must not keep it.
    if (c.folder_default_acl &&
        setxattr(Path("box").c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
      ASSERT_EQ(errno, ENOTSUP);
      GTEST_SKIP() << "the scratch folder's file system keeps no ACLs";
    }
    // Comes before the attributes are set, because a chmod on a file with an ACL changes that
    // ACL's mask.
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    for (const auto& [name, value] : c.set) {
      if (setxattr(file.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
        ASSERT_EQ(errno, ENOTSUP) << name;
        GTEST_SKIP() << "the scratch folder's file system keeps no " << name;
      }
    }
    std::map<std::string, std::string> before = Attributes(file);
    // Makes sure the file starts with just the attributes of the case, so the comparison
    // afterwards has a known base.
    EXPECT_EQ(before.size(), c.set.size());
    struct stat old_stat;
    // Read after the ACL was set, since that changes the mode: the group bits then show the mask
    // rw, which turns 0644 into 0664.
    ASSERT_EQ(stat(file.c_str(), &old_stat), 0);

    ASSERT_TRUE(ReplaceFileContents(file, "new\n").has_value());

    EXPECT_EQ(Read("box/deploy.yaml"), "new\n");
    // Comparing whole maps catches an attribute that was lost or changed as well as one inherited
    // from the folder.
    EXPECT_EQ(Attributes(file), before);
    struct stat new_stat;
    ASSERT_EQ(stat(file.c_str(), &new_stat), 0);
    EXPECT_EQ(new_stat.st_mode & 07777, old_stat.st_mode & 07777);
    // A changed inode number proves that a new file took the place; an in-place rewrite would have
    // kept the attributes without copying any.
    EXPECT_NE(new_stat.st_ino, old_stat.st_ino);
    EXPECT_EQ(Entries("box"), std::vector<std::string>{"deploy.yaml"});
    std::filesystem::remove_all(Path("box"));
  }
}

// An attribute that the process may not give a new file keeps the file
// itself: its content is rewritten in place.
TEST_F(AtomicFileTest, AttributeThatCannotBeSetKeepsTheFileItself) {
  if (geteuid() != 0) GTEST_SKIP() << "root is needed to label a file and hand it to nobody";
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("box").c_str(), 0755), 0);
  const std::string file = Path("box/deploy.yaml");
  Write("box/deploy.yaml", "old\n");
  // Only a process with CAP_SYS_ADMIN may set an attribute of the security
  // namespace that no security module claims.
  const std::string label = "confidential";
  if (setxattr(file.c_str(), "security.tarnwick-test", label.data(), label.size(), 0) != 0) {
    GTEST_SKIP() << "this file system takes no security attributes";
  }
  // Folder and file both go to nobody, so neither a closed folder nor a foreign owner can force
  // the in-place route. The label set by root is the one thing left that nobody cannot give to a
  // new file.
  ASSERT_EQ(chown(Path("box").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
  std::map<std::string, std::string> before = Attributes(file);
  struct stat old_stat;
  ASSERT_EQ(stat(file.c_str(), &old_stat), 0);

  // No journal directory is needed: nobody owns the folder, so the journal can lie beside the
  // file.
  EXPECT_EQ(ReplaceAsNobody(file, "new\n"), "");

  EXPECT_EQ(Read("box/deploy.yaml"), "new\n");
  EXPECT_EQ(Attributes(file), before);
  struct stat new_stat;
  ASSERT_EQ(stat(file.c_str(), &new_stat), 0);
  // Together with the unchanged attributes this shows that the file was kept; a rename would have
  // lost the label.
  EXPECT_EQ(new_stat.st_ino, old_stat.st_ino);
  EXPECT_EQ(Entries("box"), std::vector<std::string>{"deploy.yaml"});
}

TEST_F(AtomicFileTest, MakeDirsCreatesMissingParentsAndKeepsExistingOnes) {
  mode_t old = umask(022);
  // The trailing slash must not count as one more element. The mode 0777 under the mask 022 gives
  // the 0755 expected below.
  Result<void> made = MakeDirs(Path("a/b/c/"), 0777);
  umask(old);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  struct stat st;
  ASSERT_EQ(stat(Path("a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // An existing directory counts as success and keeps its bits: 0700 must not turn into the 0755
  // asked for.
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
  // The file is now the last element and not one on the way. An existing path that is no directory
  // has to fail in both places with the same text.
  made = MakeDirs(Path("file"), 0755);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().message(), "mkdir " + Path("file") + ": not a directory");
}

}  // namespace
}  // namespace tarnwick::sys
