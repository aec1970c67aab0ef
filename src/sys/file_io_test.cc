#include "sys/file_io.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tarnwick::sys {
namespace {

namespace fs = std::filesystem;

class ReadRegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarnwick-file-io-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    alarm(20);  // a read that waits on a FIFO ends the binary instead of hanging
  }
  void TearDown() override {
    alarm(0);
    fs::remove_all(root_);
  }

  std::string root_;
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
    if (!got) EXPECT_EQ(err, row.err);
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

}  // namespace
}  // namespace tarnwick::sys
