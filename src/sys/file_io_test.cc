#include "sys/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sys/testing/scratch_dir.h"

namespace tarnwick::sys {
namespace {

namespace fs = std::filesystem;

class ReadRegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alarm(20);  // a read that waits on a FIFO ends the binary instead of hanging
  }
  void TearDown() override { alarm(0); }

  ScratchDir scratch_{"tarnwick-file-io"};
  const std::string root_ = scratch_.path();
};

TEST_F(ReadRegularFileTest, OnlyRegularFilesWithinTheLimitAreRead) {
  const std::string dir = root_;
  std::ofstream(dir + "/ten") << "0123456789";
  std::ofstream(dir + "/empty");
  fs::create_symlink("ten", dir + "/link");
  fs::create_directory(dir + "/dir");
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
  fs::create_symlink(dir + "/fifo", dir + "/link-to-fifo");

  struct Row {
    std::string path;
    size_t limit;
    std::string expected;  // the content, or the error's text
    int err;               // 0 when the read succeeds
  };
  const Row rows[] = {
      {dir + "/ten", 10, "0123456789", 0},
      {dir + "/link", 10, "0123456789", 0},
      {dir + "/empty", 0, "", 0},
      {dir + "/ten", 9, "read " + dir + "/ten: file too large (more than 9 bytes)", EFBIG},
      {dir + "/missing", 10, "open " + dir + "/missing: no such file or directory", ENOENT},
      {dir + "/ten/x", 10, "open " + dir + "/ten/x: not a directory", ENOTDIR},
      {dir + "/dir", 10, "read " + dir + "/dir: is a directory", EISDIR},
      {dir + "/fifo", 10, "read " + dir + "/fifo: not a regular file", EINVAL},
      {dir + "/link-to-fifo", 10, "read " + dir + "/link-to-fifo: not a regular file", EINVAL},
      {"/dev/null", 10, "read /dev/null: not a regular file", EINVAL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path + " limit " + std::to_string(row.limit));
    int err = 0;
    Result<std::string> got = ReadRegularFile(row.path, row.limit, &err);
    EXPECT_EQ(got ? *got : got.error().message(), row.expected);
    EXPECT_EQ(static_cast<bool>(got), row.err == 0);
    if (!got) {
      EXPECT_EQ(err, row.err);
      EXPECT_EQ(IsNotFound(got.error()), row.err == ENOENT);
    }
  }
}

TEST_F(ReadRegularFileTest, AFileThatGrowsPastTheLimitWhileReadIsRefused) {
  // /proc files report a size of 0 and then deliver more: the limit is checked
  // on what is read, not only on the size at open.
  Result<std::string> small = ReadRegularFile("/proc/self/status", 16);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().message(), "read /proc/self/status: file too large (more than 16 bytes)");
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
  ASSERT_EQ(lseek(fd.get(), 2, SEEK_SET), 2);
  Result<std::string> rest = ReadAll(fd.get(), path);
  ASSERT_TRUE(rest) << rest.error().message();
  EXPECT_EQ(*rest, text.substr(2) + "abc");  // from the offset on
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

  EXPECT_TRUE(CloseFile(UniqueFd(), path));  // nothing held, nothing to report
  int closed = dup(STDIN_FILENO);
  ASSERT_GE(closed, 0);
  close(closed);
  Result<void> twice = CloseFile(UniqueFd(closed), path);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "close " + path + ": bad file descriptor");
}

TEST(PathError, OnlyAMissingEntryIsOfTheNotFoundKind) {
  Error missing = PathError("open", "/srv/a", ENOENT);
  EXPECT_EQ(missing.message(), "open /srv/a: no such file or directory");
  EXPECT_TRUE(IsNotFound(missing));
  EXPECT_TRUE(IsNotFound(missing.Wrap("reading the file")));
  EXPECT_FALSE(IsNotFound(PathError("open", "/srv/a", EACCES)));
  EXPECT_FALSE(IsNotFound(PathError("open", "/srv/a/b", ENOTDIR)));
  EXPECT_FALSE(IsNotFound(Error("open /srv/a: no such file or directory")));
  EXPECT_TRUE(IsNotFound(ReadWholeFile("/nonexistent-tarnwick/file").error()));
}

}  // namespace
}  // namespace tarnwick::sys
