/*
 * Runs the file-system helpers against real files, links, FIFOs and directories, comparing both
 * the results and the exact error texts and kinds. Tests that need files create them in a scratch
 * directory of their own, call one helper, then look at what it returned and what is left on disk.
 * Several tests are tables of rows sharing one loop, traced so that a failure names its row.
 * Checks that change the state of the whole process, such as its working directory or its
 * file-size limit, run in a child process and report through its exit code.
 */
#include "sys/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sys/testing/scratch_dir.h"
#include "sys/testing/whole_file.h"

namespace tarnwick::sys {
namespace {

namespace fs = std::filesystem;

// Gives each test a scratch directory and a time limit of 20 seconds. The limit works through
// SIGALRM, whose default action ends the process, so it holds even while a test is blocked in a
// system call.
class ReadRegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alarm(20);  // a read that waits on a FIFO ends the binary instead of hanging
  }
  // Cancels the pending alarm; otherwise it could go off during a later test that doesn't use this
  // fixture, as they share one process.
  void TearDown() override { alarm(0); }

  // Must stay declared before root_: members are initialized in declaration order, and root_ takes
  // its value from scratch_.path().
  ScratchDir scratch_{"tarnwick-file-io"};
  const std::string root_ = scratch_.path();
};

// The limit is inclusive: ten bytes pass with a limit of 10 and fail with 9, and an empty file
// passes with 0. Links are judged by what they lead to, so a link to a FIFO is refused like the
// FIFO itself.
TEST_F(ReadRegularFileTest, OnlyRegularFilesWithinTheLimitAreRead) {
  const std::string dir = root_;
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before anything reads it.
  std::ofstream(dir + "/ten") << "0123456789";
  std::ofstream(dir + "/empty");
  // The target is relative and resolves against the directory holding the link, not the working
  // directory.
  fs::create_symlink("ten", dir + "/link");
  fs::create_directory(dir + "/dir");
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
  fs::create_symlink(dir + "/fifo", dir + "/link-to-fifo");
  // Large enough that its pages are backed before the read, read in more than
  // one piece.
  std::string big;
  // Counting lines make the content differ from place to place, so a piece that is lost, repeated
  // or out of order shows up in the comparison.
  for (int i = 0; big.size() < 300000; ++i) big += std::to_string(i) + '\n';
  std::ofstream(dir + "/big") << big;

  // One field holds either the content or the error's text, so `ok` is needed to tell which of the
  // two is meant.
  struct Row {
    std::string path;
    size_t limit;
    std::string expected;  // the content, or the error's text
    bool ok;
    ErrorKind kind = ErrorKind::kOther;
  };
  using enum ErrorKind;
  const Row rows[] = {
      {dir + "/ten", 10, "0123456789", true},
      {dir + "/link", 10, "0123456789", true},
      {dir + "/empty", 0, "", true},
      {dir + "/big", big.size(), big, true},
      {dir + "/big", big.size() - 1,
       "read " + dir + "/big: file too large (more than " + std::to_string(big.size() - 1) +
           " bytes)",
       false, kTooLarge},
      {dir + "/ten", 9, "read " + dir + "/ten: file too large (more than 9 bytes)", false,
       kTooLarge},
      {dir + "/missing", 10, "open " + dir + "/missing: no such file or directory", false,
       kNotFound},
      {dir + "/ten/x", 10, "open " + dir + "/ten/x: not a directory", false, kNotDirectory},
      {dir + "/dir", 10, "read " + dir + "/dir: is a directory", false, kNotRegular},
      {dir + "/fifo", 10, "read " + dir + "/fifo: not a regular file", false, kNotRegular},
      {dir + "/link-to-fifo", 10, "read " + dir + "/link-to-fifo: not a regular file", false,
       kNotRegular},
      {"/dev/null", 10, "read /dev/null: not a regular file", false, kNotRegular},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path + " limit " + std::to_string(row.limit));
    Result<std::string> got = ReadRegularFile(row.path, row.limit);
    // Compared before the assertion on `ok`, so that an unexpected outcome still prints the text
    // it came with.
    EXPECT_EQ(got ? *got : got.error().message(), row.expected);
    ASSERT_EQ(static_cast<bool>(got), row.ok);
    if (!got) {
      EXPECT_EQ(got.error().kind(), row.kind);
      // Ties the helper to the kind: it must be true for the missing file and false for the other
      // failures, including ENOTDIR.
      EXPECT_EQ(IsNotFound(got.error()), row.kind == kNotFound);
    }
  }
}

TEST_F(ReadRegularFileTest, AListedFileIsOpenedWithoutWaitingAndItsTypeTakenOnTrust) {
  const std::string dir = root_;
  std::ofstream(dir + "/ref") << "abc\n";
  fs::create_directory(dir + "/dir");
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);

  Result<UniqueFd> file = OpenListedRegularFile(dir + "/ref");
  ASSERT_TRUE(file) << file.error().message();
  Result<std::string> content = ReadAll(file->get(), dir + "/ref");
  ASSERT_TRUE(content) << content.error().message();
  EXPECT_EQ(*content, "abc\n");

  // What was listed as regular may have been replaced since: a FIFO without a
  // writer reads as empty, a directory fails at the first read.
  Result<UniqueFd> fifo = OpenListedRegularFile(dir + "/fifo");
  // Opening a FIFO for reading without O_NONBLOCK waits for a writer. None ever comes here, so
  // reaching this line shows that the open didn't wait.
  ASSERT_TRUE(fifo) << fifo.error().message();
  Result<std::string> nothing = ReadAll(fifo->get(), dir + "/fifo");
  ASSERT_TRUE(nothing) << nothing.error().message();
  EXPECT_EQ(*nothing, "");
  Result<UniqueFd> directory = OpenListedRegularFile(dir + "/dir");
  // The system lets a directory be opened read-only, so the open succeeds and EISDIR appears only
  // when it is read.
  ASSERT_TRUE(directory) << directory.error().message();
  Result<std::string> read = ReadAll(directory->get(), dir + "/dir");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "read " + dir + "/dir: is a directory");

  Result<UniqueFd> missing = OpenListedRegularFile(dir + "/gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + dir + "/gone: no such file or directory");
  EXPECT_EQ(missing.error().kind(), ErrorKind::kNotFound);
}

TEST_F(ReadRegularFileTest, AFileThatGrowsPastTheLimitWhileReadIsRefused) {
  // /proc files report a size of 0 and then deliver more: the limit is checked
  // on what is read, not only on the size at open.
  Result<std::string> small = ReadRegularFile("/proc/self/status", 16);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().message(), "read /proc/self/status: file too large (more than 16 bytes)");
  // The same file with a limit of 1 MiB (1 << 20), far above its length, must come back with its
  // content: a reported size of 0 may not be taken for an empty file.
  Result<std::string> whole = ReadRegularFile("/proc/self/status", 1 << 20);
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_TRUE(whole->starts_with("Name:"));
}

TEST_F(ReadRegularFileTest, DescriptorsAreWrittenAndReadWholeAndFailuresNamed) {
  const std::string path = root_ + "/file";
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
  ASSERT_TRUE(fd);
  const std::string text(200000, 'x');  // more than one read or write takes
  ASSERT_TRUE(WriteFully(fd.get(), text + "abc", path));
  // Writing left the offset at the end, 200003, where ReadAll would find nothing. From offset 2 it
  // must return 200001 bytes: 199998 of the x's and "abc".
  ASSERT_EQ(lseek(fd.get(), 2, SEEK_SET), 2);
  Result<std::string> rest = ReadAll(fd.get(), path);
  ASSERT_TRUE(rest) << rest.error().message();
  EXPECT_EQ(*rest, text.substr(2) + "abc");  // from the offset on
  // Zeroed and one byte longer than what is read, so that the three bytes form a terminated string
  // for EXPECT_STREQ.
  char tail[4] = {};
  // The range 200000 to 200003 stops exactly at the end of the file, so it still counts as whole.
  // ReadAll has left the descriptor's own offset at the end, which must not matter here.
  Result<bool> at = ReadFullyAt(fd.get(), path, text.size(), tail, 3);
  ASSERT_TRUE(at) << at.error().message();
  EXPECT_TRUE(*at);
  EXPECT_STREQ(tail, "abc");
  // One byte further, only two of the three bytes exist. That is a successful result holding
  // false, not an error, hence the separate checks of `past` and `*past`.
  Result<bool> past = ReadFullyAt(fd.get(), path, text.size() + 1, tail, 3);
  ASSERT_TRUE(past) << past.error().message();
  EXPECT_FALSE(*past);  // the file ends first
  // CloseFile takes the descriptor by value, so ownership moves into the call and `fd` is empty
  // afterwards.
  EXPECT_TRUE(CloseFile(std::move(fd), path));
  EXPECT_FALSE(fd);

  UniqueFd read_only(open(path.c_str(), O_RDONLY));
  Result<void> written = WriteFully(read_only.get(), "x", path);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "write " + path + ": bad file descriptor");
  UniqueFd directory(open(root_.c_str(), O_RDONLY | O_DIRECTORY));
  Result<std::string> read = ReadAll(directory.get(), root_);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "read " + root_ + ": is a directory");
  Result<bool> read_at = ReadFullyAt(directory.get(), root_, 0, tail, 1);
  ASSERT_FALSE(read_at);
  EXPECT_EQ(read_at.error().message(), "read " + root_ + ": is a directory");

  EXPECT_TRUE(CloseFile(UniqueFd(), path));  // nothing held, nothing to report
  // Duplicating and closing yields a number that is known not to be open. Nothing may open a
  // descriptor before CloseFile gets it, or the number could be reused and a live descriptor
  // closed.
  int closed = dup(STDIN_FILENO);
  ASSERT_GE(closed, 0);
  close(closed);
  Result<void> twice = CloseFile(UniqueFd(closed), path);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "close " + path + ": bad file descriptor");
}

TEST_F(ReadRegularFileTest, PiecesComeInOrderAndATakerFailureEndsTheReading) {
  const std::string path = root_ + "/file";
  std::string text(600000, 'x');  // more than one piece
  text += "end";
  ASSERT_TRUE(WriteWholeFile(path, text, 0600));
  UniqueFd fd(open(path.c_str(), O_RDONLY));
  std::string read;
  int pieces = 0;
  Result<void> whole = ReadPieces(fd.get(), path, [&](std::string_view piece) {
    read += piece;
    ++pieces;
    return Result<void>();
  });
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(read, text);
  EXPECT_GT(pieces, 1);

  // Without the rewind the second reading would start at the end of the file and the failing taker
  // would have no piece to refuse.
  ASSERT_EQ(lseek(fd.get(), 0, SEEK_SET), 0);
  pieces = 0;
  Result<void> stopped = ReadPieces(fd.get(), path, [&](std::string_view) -> Result<void> {
    ++pieces;
    return Fail("taker: full");
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "taker: full");
  // The file holds more than one piece, so a count of 1 shows that the taker isn't called again
  // once it has failed.
  EXPECT_EQ(pieces, 1);

  UniqueFd directory(open(root_.c_str(), O_RDONLY | O_DIRECTORY));
  Result<void> failed =
      ReadPieces(directory.get(), root_, [](std::string_view) { return Result<void>(); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "read " + root_ + ": is a directory");
}

TEST(ListDirectory, NamesSortedByTheirBytesAndFailuresWithTheirKinds) {
  ScratchDir scratch("tarnwick-list");
  const std::string root = scratch.path();
  for (const char* name : {"b", "a", "\xc3\xa9", "B", ".hidden"}) {
    ASSERT_TRUE(WriteWholeFile(root + "/" + name, "", 0600));
  }
  ASSERT_EQ(mkdir((root + "/dir").c_str(), 0700), 0);
  Result<std::vector<std::string>> names = ListDirectory(root);
  ASSERT_TRUE(names) << names.error().message();
  // Byte order puts '.' (0x2E) before 'B' (0x42) before 'a' (0x61). The name starting with 0xC3
  // comes last because bytes compare as unsigned; as signed values it would come first.
  EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "B", "a", "b", "dir", "\xc3\xa9"}));

  Result<std::vector<std::string>> empty = ListDirectory(root + "/dir");
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->empty());

  Result<std::vector<std::string>> missing = ListDirectory(root + "/missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + root + "/missing: no such file or directory");
  EXPECT_EQ(missing.error().kind(), ErrorKind::kNotFound);
  // The entry exists but is a regular file, so the failure belongs to the open and has a kind of
  // its own, distinct from a missing path.
  Result<std::vector<std::string>> file = ListDirectory(root + "/a");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "open " + root + "/a: not a directory");
  EXPECT_EQ(file.error().kind(), ErrorKind::kNotDirectory);
}

// Run in a child process, which may change its working directory and PWD.
TEST(WorkingDirectory, PwdWhenItNamesTheDirectoryElseTheSystemsPathElseGetwd) {
  ScratchDir scratch("tarnwick-cwd");
  const std::string root = scratch.path();
  ASSERT_EQ(mkdir((root + "/real").c_str(), 0700), 0);
  ASSERT_EQ(symlink("real", (root + "/link").c_str()), 0);
  ASSERT_EQ(mkdir((root + "/gone").c_str(), 0700), 0);
  // Leaves through _exit on every path, with a different code for each step that can fail (2 to
  // 5), so the exit status tells where it stopped. _exit also skips the destructors and exit
  // handlers inherited from the parent.
  auto check = [&] {
    struct Row {
      const char* pwd;
      std::string want;
    };
    // A named string, because the first row keeps a pointer into it.
    const std::string link = root + "/link";
    const Row rows[] = {
        {link.c_str(), link},       // names the directory through a link: kept
        {"link", root + "/real"},   // relative: the system's path
        {"/", root + "/real"},      // names another directory
        {nullptr, root + "/real"},  // unset
    };
    if (chdir((root + "/real").c_str()) != 0) _exit(2);
    for (const Row& row : rows) {
      if (row.pwd != nullptr)
        setenv("PWD", row.pwd, 1);
      else
        unsetenv("PWD");
      Result<std::string> wd = WorkingDirectory();
      if (!wd || *wd != row.want) _exit(3);
    }
    // A process may remove the directory it stands in. It then has no path any more, and the
    // system answers ENOENT when asked for one. PWD is still unset from the last row.
    if (chdir((root + "/gone").c_str()) != 0 || rmdir((root + "/gone").c_str()) != 0) _exit(4);
    Result<std::string> gone = WorkingDirectory();
    if (gone || gone.error().message() != "getwd: no such file or directory") _exit(5);
    _exit(0);
  };
  EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

// Whatever already stands at the name, and wherever a link there points, is
// left as it was.
TEST(WriteNewFile, CreatesOnlyAtItsOwnNameAndNeverThroughALink) {
  ScratchDir scratch("tarnwick-new-file");
  const std::string dir = scratch.path();
  const std::string outside = dir + "/outside";
  std::ofstream(outside) << "keep";
  // `make` is a plain function pointer, so the lambdas in the rows can't capture anything and get
  // both paths as arguments.
  struct Row {
    const char* what;
    void (*make)(const std::string& path, const std::string& outside);
    const char* reason;  // empty: created
  };
  const Row rows[] = {
      {"nothing there", [](const std::string&, const std::string&) {}, ""},
      {"regular file", [](const std::string& p, const std::string&) { std::ofstream(p) << "old"; },
       "file exists"},
      {"link to a file",
       [](const std::string& p, const std::string& o) { fs::create_symlink(o, p); }, "file exists"},
      {"dangling link",
       [](const std::string& p, const std::string& o) { fs::create_symlink(o + "-new", p); },
       "file exists"},
      {"link to a directory",
       [](const std::string& p, const std::string&) { fs::create_directory_symlink("/", p); },
       "file exists"},
      {"directory", [](const std::string& p, const std::string&) { fs::create_directory(p); },
       "is a directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = dir + "/config.yaml";
    // Clears what the previous row left. remove_all doesn't follow links, so after the row linking
    // to "/" only the link goes.
    fs::remove_all(path);
    row.make(path, outside);
    // Taken with symlink_status, which describes the entry itself; following a link would report
    // the type of its target instead.
    const fs::file_status before = fs::symlink_status(path);
    Result<void> written = WriteNewFile(path, "new\n", 0640);
    if (*row.reason == '\0') {
      ASSERT_TRUE(written) << written.error().message();
      EXPECT_EQ(ReadWholeFile(path).value(), "new\n");
      struct stat st;
      ASSERT_EQ(lstat(path.c_str(), &st), 0);
      // The mode asked for passes through the mask: with a mask of 077, for example, 0640 becomes
      // 0600.
      EXPECT_EQ(st.st_mode & 07777, 0640 & ~FileCreationMask());
    } else {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().message(), "open " + path + ": " + row.reason);
      EXPECT_EQ(fs::symlink_status(path).type(), before.type());
    }
    EXPECT_EQ(ReadWholeFile(outside).value(), "keep");
    // The dangling link points to this name, so a write that followed the link would have created
    // it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside + "-new")));
  }
}

TEST(WriteNewFile, AFileThatCannotBeWrittenWholeIsRemoved) {
  ScratchDir scratch("tarnwick-new-file");
  const std::string path = scratch.Path("big");
  // The lowered limit and the ignored signal stay in the child; in the test process they would
  // affect every later write.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A file-size limit below the data's size makes the write fail (EFBIG).
    signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit of 4 bytes against 10 bytes of data: the file can't grow past its fourth
    // byte, so the rest of the data is refused.
    struct rlimit limit = {4, 4};
    setrlimit(RLIMIT_FSIZE, &limit);
    Result<void> written = WriteNewFile(path, "0123456789", 0644);
    bool expected = !written && written.error().message() == "write " + path + ": file too large";
    _exit(expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first; a child
  // killed by a signal fails here too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

TEST(RemoveTree, RemovesEverythingBelowAndNothingALinkPointsTo) {
  ScratchDir scratch("tarnwick-remove-tree");
  const std::string outside = scratch.Path("outside");
  fs::create_directories(outside + "/kept");
  WriteWholeFile(outside + "/kept/file", "keep", 0644).value();
  const std::string tree = scratch.Path("tree");
  fs::create_directories(tree + "/a/b/c");
  WriteWholeFile(tree + "/a/b/c/file", "x", 0644).value();
  WriteWholeFile(tree + "/top", "x", 0644).value();
  // Links to a directory, to a file and to nothing, at different depths: each must go as an entry
  // of the tree, while the targets outside stay.
  fs::create_directory_symlink(outside, tree + "/a/link-to-dir");
  fs::create_symlink(outside + "/kept/file", tree + "/link-to-file");
  fs::create_symlink(scratch.Path("nowhere"), tree + "/a/b/dangling");
  EXPECT_TRUE(RemoveTree(tree));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(ReadWholeFile(outside + "/kept/file").value(), "keep");
  // A single file, and a name with nothing there.
  EXPECT_TRUE(RemoveTree(outside + "/kept/file"));
  EXPECT_FALSE(fs::exists(outside + "/kept/file"));
  // The result tells whether the path is free afterwards, not whether something was removed, so a
  // missing name gives true.
  EXPECT_TRUE(RemoveTree(scratch.Path("nowhere")));
}

TEST(PathError, AMissingEntryAndANonDirectoryOnThePathHaveTheirKinds) {
  Error missing = PathError("open", "/srv/a", ENOENT);
  EXPECT_EQ(missing.message(), "open /srv/a: no such file or directory");
  EXPECT_TRUE(IsNotFound(missing));
  // Wrapping adds context to the message but must keep the kind, since callers test errors that
  // have passed through several layers.
  EXPECT_TRUE(IsNotFound(missing.Wrap("reading the file")));
  EXPECT_FALSE(IsNotFound(PathError("open", "/srv/a", EACCES)));
  EXPECT_FALSE(IsNotFound(PathError("open", "/srv/a/b", ENOTDIR)));
  EXPECT_EQ(PathError("open", "/srv/a/b", ENOTDIR).kind(), ErrorKind::kNotDirectory);
  EXPECT_EQ(PathError("open", "/srv/a/b", ENOTDIR).Wrap("reading").kind(),
            ErrorKind::kNotDirectory);
  EXPECT_EQ(PathError("open", "/srv/a", EACCES).kind(), ErrorKind::kOther);
  // The kind comes from the errno value or from the constructor, never from the wording: the same
  // text in a plain Error stays kOther.
  EXPECT_EQ(Error("open /srv/a/b: not a directory").kind(), ErrorKind::kOther);
  EXPECT_FALSE(IsNotFound(Error("open /srv/a: no such file or directory")));
  EXPECT_TRUE(IsNotFound(ReadWholeFile("/nonexistent-tarnwick/file").error()));
}

TEST(PathError, AnOperationOnTwoPathsNamesBoth) {
  Error busy = PathError("rename", "/srv/a.tmp", "/srv/a", EBUSY);
  EXPECT_EQ(busy.message(), "rename /srv/a.tmp /srv/a: device or resource busy");
  EXPECT_EQ(busy.kind(), ErrorKind::kOther);
  // The second path changes only the message; the kind still follows from the errno value, as with
  // one path.
  Error gone = PathError("rename", "/srv/a.tmp", "/srv/a", ENOENT);
  EXPECT_EQ(gone.message(), "rename /srv/a.tmp /srv/a: no such file or directory");
  EXPECT_TRUE(IsNotFound(gone));
}

TEST(ErrorKind, ASentinelMatchesErrorsOfItsKindAndOnlyThose) {
  const Error sentinel("thing not found", ErrorKind::kNotFound);
  // The messages differ and the error is wrapped, yet it matches, because the kind decides. Two
  // lines below, equal text without the kind doesn't match.
  EXPECT_TRUE(PathError("open", "/srv/a", ENOENT).Wrap("reading").Is(sentinel));
  EXPECT_FALSE(PathError("open", "/srv/a/b", ENOTDIR).Is(sentinel));
  EXPECT_FALSE(Error("thing not found").Is(sentinel));
  // An error of no kind is no sentinel: nothing matches it, not even itself.
  const Error plain("plain");
  EXPECT_FALSE(plain.Is(plain));
}

}  // namespace
}  // namespace tarnwick::sys
