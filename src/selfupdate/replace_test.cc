/*
 * Runs ReplaceProgram on real files in temporary directories and checks the message it returns and
 * what is left under the target and its two side names. The calls go through a file system that
 * passes them on to the system's own but can be told to fail the write or chosen renames. A test
 * sets up its fault, left-over side file, mask or source offset before it starts the replacement.
 * The source is one open descriptor whose offset moves as it is copied, so a test that installs
 * from it repeatedly has to rewind it.
 */
#include "selfupdate/replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "selfupdate/test_util.h"
#include "sys/unique_fd.h"

namespace tarnwick::selfupdate {
namespace {

// access follows symbolic links, so a dangling link counts as absent.
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The system's operations on a target of the test's choosing, with one chosen
// write or rename failing.
class FaultyFs : public ReplaceFileSystem {
 public:
  explicit FaultyFs(std::string target) : target_(std::move(target)) {}

  bool fail_write = false;
  int fail_rename = 0;  // 1-based number of the rename that fails, 0 for none
  // A second rename to fail, counted in the same way: 2 here and 3 there would fail the same
  // renames as 3 here and 2 there.
  int fail_rename_too = 0;
  std::vector<std::string> renames;  // "<from> <to>" of each rename asked for

  // The system's own answer would be the running test binary, which the replacement would then
  // move aside.
  Result<std::string> TargetPath() override { return target_; }
  Result<void> WriteFile(const std::string& path, int source,
                         std::string_view source_name) override {
    // Fails before the system is asked for anything, so no side file is created.
    if (fail_write) return Fail("open " + path + ": injected");
    return SystemFileSystem().WriteFile(path, source, source_name);
  }
  Result<void> Remove(const std::string& path) override { return SystemFileSystem().Remove(path); }
  Result<void> Rename(const std::string& from, const std::string& to) override {
    // Counting comes before the comparison, so the first rename is number 1 and the default 0
    // matches none. A rename chosen to fail is still recorded, but the files stay where they are.
    ++renames_;
    renames.push_back(from + " " + to);
    if (renames_ == fail_rename || renames_ == fail_rename_too) {
      return Fail("rename " + from + " " + to + ": injected " + std::to_string(renames_));
    }
    return SystemFileSystem().Rename(from, to);
  }
  void SyncDirectory(const std::string& path) override { SystemFileSystem().SyncDirectory(path); }

 private:
  std::string target_;
  // Counts over the life of the object, so each replacement needs a fresh FaultyFs for the numbers
  // to start at 1 again.
  int renames_ = 0;
};

// The target and its side files share one directory, and the source lies in another, so that a
// look at the side names is not disturbed by the source.
class ReplaceProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = dir_.Write("tw", "previous program");
    chmod(target_.c_str(), 0755);
    source_ = sys::UniqueFd(open(sources_.Write("fresh", "new program").c_str(), O_RDONLY));
    // These have to match the names ReplaceProgram derives from the target: "tw" gives ".tw.new"
    // and ".tw.old" in the same directory.
    new_ = dir_.path() + "/.tw.new";
    old_ = dir_.path() + "/.tw.old";
  }

  Result<void> Replace(FaultyFs& fs) { return ReplaceProgram(source_.get(), "fresh", fs); }

  TempDir dir_;
  TempDir sources_;
  std::string target_, new_, old_;
  // Stays open across replacements. After a full copy its offset is at the end, and another
  // replacement would install an empty file unless it is rewound.
  sys::UniqueFd source_;
};

// Neither side name survives: the new file was renamed to the target, and the previous program was
// removed under its side name.
TEST_F(ReplaceProgramTest, Success) {
  FaultyFs fs(target_);
  auto replaced = Replace(fs);
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_EQ(ReadFile(target_), "new program");
  EXPECT_FALSE(Exists(new_));
  EXPECT_FALSE(Exists(old_));
}

// The write comes before both renames, so its failure returns with the target untouched and the
// message passed on as it was.
TEST_F(ReplaceProgramTest, NewFileCannotBeWritten) {
  FaultyFs fs(target_);
  fs.fail_write = true;
  auto replaced = Replace(fs);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message(), "open " + new_ + ": injected");
  EXPECT_EQ(ReadFile(target_), "previous program");
  EXPECT_FALSE(Exists(old_));
}

TEST_F(ReplaceProgramTest, PreviousProgramCannotBeMovedAside) {
  FaultyFs fs(target_);
  fs.fail_rename = 1;
  auto replaced = Replace(fs);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message(), "rename " + target_ + " " + old_ + ": injected 1");
  EXPECT_EQ(ReadFile(target_), "previous program");
  // The finished new file stays behind after a failed rename; the next attempt empties it and
  // writes it again.
  EXPECT_EQ(ReadFile(new_), "new program");
  EXPECT_FALSE(Exists(old_));
}

TEST_F(ReplaceProgramTest, NewProgramCannotBeMovedInAndThePreviousComesBack) {
  FaultyFs fs(target_);
  fs.fail_rename = 2;
  auto replaced = Replace(fs);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message(), "rename " + new_ + " " + target_ + ": injected 2");
  // The third rename is the way back: the second failed, so the previous program returns from its
  // side name to the target.
  EXPECT_EQ(fs.renames, (std::vector<std::string>{target_ + " " + old_, new_ + " " + target_,
                                                  old_ + " " + target_}));
  EXPECT_EQ(ReadFile(target_), "previous program");
  EXPECT_EQ(ReadFile(new_), "new program");
  EXPECT_FALSE(Exists(old_));
}

TEST_F(ReplaceProgramTest, NeitherRenameWorksAndOnlyTheFirstFailureIsShown) {
  FaultyFs fs(target_);
  fs.fail_rename = 2;
  fs.fail_rename_too = 3;
  auto replaced = Replace(fs);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message(), "rename " + new_ + " " + target_ + ": injected 2");
  // The previous program was to come back, and could not.
  EXPECT_EQ(fs.renames, (std::vector<std::string>{target_ + " " + old_, new_ + " " + target_,
                                                  old_ + " " + target_}));
  // With the way back failing too, the target names nothing, and both side files must survive as
  // the last copies of the two programs.
  EXPECT_FALSE(Exists(target_));
  EXPECT_EQ(ReadFile(new_), "new program");
  EXPECT_EQ(ReadFile(old_), "previous program");
}

TEST_F(ReplaceProgramTest, LeftOverSideFiles) {
  // Longer than the 11 bytes of the new program, so that without the truncation a tail of x's
  // would show in the installed file.
  dir_.Write(".tw.new", std::string(10000, 'x'));
  dir_.Write(".tw.old", "older program");
  FaultyFs fs(target_);
  auto replaced = Replace(fs);
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_EQ(ReadFile(target_), "new program");
  EXPECT_FALSE(Exists(new_));
  EXPECT_FALSE(Exists(old_));
}

// A left-over side file that is not a regular file is neither followed, nor
// waited on, nor written to; the program stays as it was.
TEST_F(ReplaceProgramTest, LeftOverSideFileThatIsNotARegularFile) {
  // The link case points here; unchanged contents show that the write neither emptied nor
  // overwrote the link's target.
  const std::string elsewhere = sources_.Write("elsewhere", "someone else's file");
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string error;
  } cases[] = {
      {"symbolic link", [&] { ASSERT_EQ(symlink(elsewhere.c_str(), new_.c_str()), 0); },
       "open " + new_ + ": not a regular file"},
      {"dangling symbolic link",
       [&] { ASSERT_EQ(symlink((sources_.path() + "/none").c_str(), new_.c_str()), 0); },
       "open " + new_ + ": not a regular file"},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(new_.c_str(), 0644), 0); },
       "open " + new_ + ": not a regular file"},
      {"directory", [&] { ASSERT_EQ(mkdir(new_.c_str(), 0755), 0); },
       "open " + new_ + ": is a directory"},
  };
  // The source needs no rewinding between these cases, because each fails at the open, before a
  // byte is copied.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    FaultyFs fs(target_);
    auto replaced = Replace(fs);
    ASSERT_FALSE(replaced);
    // A directory fails to open for writing with EISDIR, which gets the system's wording; the
    // links give ELOOP and the FIFO without a reader ENXIO, which WriteFile words itself.
    EXPECT_EQ(replaced.error().message(), c.error);
    EXPECT_EQ(ReadFile(target_), "previous program");
    EXPECT_EQ(ReadFile(elsewhere), "someone else's file");
    EXPECT_FALSE(Exists(sources_.path() + "/none"));
    // Takes away the link itself, not what it points to, so that the next case finds the name
    // free.
    std::filesystem::remove(new_);
  }
}

// A FIFO that has a reader opens; it is still not written to.
TEST_F(ReplaceProgramTest, LeftOverFifoWithAReader) {
  ASSERT_EQ(mkfifo(new_.c_str(), 0644), 0);
  // O_NONBLOCK lets this open return without waiting for a writer. With a reader present the open
  // in WriteFile succeeds, so the refusal comes from its check of the file type.
  sys::UniqueFd reader(open(new_.c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_TRUE(reader);
  FaultyFs fs(target_);
  auto replaced = Replace(fs);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message(), "open " + new_ + ": not a regular file");
  char byte;
  // Zero also shows that the write end was closed: an empty FIFO with a writer still open would
  // give -1 here.
  EXPECT_EQ(read(reader.get(), &byte, 1), 0);  // nothing was written
  EXPECT_EQ(ReadFile(target_), "previous program");
}

// The installed program has mode 0755 less the umask, whatever mode a left-over
// side file had and whatever mode the previous program had; but no umask takes
// reading and running it from its owner.
TEST_F(ReplaceProgramTest, InstalledModeIs755LessTheUmaskButOwnerCanRunIt) {
  // For mask 0177, 0755 less the mask is 0600, and adding the owner's 0500 gives 0700. The
  // left-over mode 04777 shows that a set-user-ID bit does not carry over.
  struct Case {
    mode_t left_over;  // 0: no left-over side file
    mode_t mask;
    mode_t installed;
  } cases[] = {
      {0, 022, 0755},    {0, 027, 0750},     {0644, 027, 0750}, {0644, 022, 0755},  {0600, 0, 0755},
      {0700, 077, 0700}, {04777, 022, 0755}, {0, 0777, 0500},   {0755, 0777, 0500}, {0, 0177, 0700},
      {0, 0377, 0500},   {0, 0100, 0755},    {0, 0477, 0700},   {0600, 0577, 0700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.left_over << " " << c.mask);
    dir_.Write("tw", "previous program");
    // None of the cases expects 0711, so a mode taken over from the previous program would be
    // noticed.
    chmod(target_.c_str(), 0711);
    if (c.left_over != 0) {
      dir_.Write(".tw.new", "left over");
      ASSERT_EQ(chmod(new_.c_str(), c.left_over), 0);
    }
    // The case before left the offset at the end of the source.
    ASSERT_EQ(lseek(source_.get(), 0, SEEK_SET), 0);
    FaultyFs fs(target_);
    // The mask belongs to the whole process, so it is changed only around the replacement and put
    // back before an assertion can leave the test.
    mode_t previous = umask(c.mask);
    auto replaced = Replace(fs);
    umask(previous);
    ASSERT_TRUE(replaced) << replaced.error().message();
    EXPECT_EQ(ReadFile(target_), "new program");
    struct stat st;
    ASSERT_EQ(stat(target_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.installed);
  }
}

// The source is read from its offset to its end; a failure to read it leaves
// the program as it was.
TEST_F(ReplaceProgramTest, SourceIsCopiedFromItsOffsetAndAReadFailureStopsTheSwap) {
  // Skips the four bytes "new ", so only "program" is installed.
  ASSERT_EQ(lseek(source_.get(), 4, SEEK_SET), 4);
  FaultyFs fs(target_);
  auto replaced = Replace(fs);
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_EQ(ReadFile(target_), "program");

  // A directory opens for reading, but read on it fails, which puts the failure in the copy, after
  // the side file was opened and before any rename.
  sys::UniqueFd directory(open(sources_.path().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(directory);
  FaultyFs again(target_);
  replaced = ReplaceProgram(directory.get(), "fresh", again);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message(), "read fresh: is a directory");
  EXPECT_EQ(ReadFile(target_), "program");
  EXPECT_FALSE(Exists(old_));
}

TEST(InstalledMode, OwnerKeepsReadAndRunWhateverTheMask) {
  // Goes through all 512 permission masks.
  for (unsigned mask = 0; mask <= 0777; ++mask) {
    SCOPED_TRACE(testing::Message() << std::oct << mask);
    unsigned mode = InstalledMode(mask);
    EXPECT_EQ(mode & 0500, 0500u);
    // Nothing beyond 0755, and nothing for group or others that the mask denies.
    EXPECT_EQ(mode & ~0755u, 0u);
    EXPECT_EQ(mode & 077 & mask, 0u);
  }
}

}  // namespace
}  // namespace tarnwick::selfupdate
