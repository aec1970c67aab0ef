/*
 * Tests the path and maps code on fixed text and on the test process itself. The fixed text pins
 * down range limits, odd names and broken lines. The live cases compare against realpath and stat
 * of /proc/self/exe, so they need /proc and a test binary still present at its path, on a file
 * system where stat and the maps file agree on device and inode.
 */
#include "sys/exe_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <optional>
#include <string>

#include "sys/file_io.h"

namespace tarnwick::sys {
namespace {

TEST(StripDeletedMark, RemovesOneTrailingMarkOnly) {
  EXPECT_EQ(StripDeletedMark("/usr/bin/tw (deleted)"), "/usr/bin/tw");
  // A file whose real name ends in the mark gains a second one when removed; taking off just one
  // gives back the real name.
  EXPECT_EQ(StripDeletedMark("/usr/bin/tw (deleted) (deleted)"), "/usr/bin/tw (deleted)");
  // A mark in the middle belongs to a directory's name and stays.
  EXPECT_EQ(StripDeletedMark("/opt/a (deleted)/tw"), "/opt/a (deleted)/tw");
  EXPECT_EQ(StripDeletedMark("/usr/bin/tw"), "/usr/bin/tw");
}

TEST(ExecutablePath, IsTheResolvedFileOfThisProcess) {
  Result<std::string> path = ExecutablePath();
  ASSERT_TRUE(path) << path.error().message();
  // With a null buffer realpath allocates the result, which the test must free.
  char* resolved = realpath("/proc/self/exe", nullptr);
  ASSERT_NE(resolved, nullptr);
  EXPECT_EQ(*path, resolved);
  free(resolved);
}

TEST(FindMapping, ReadsTheLineWhoseRangeHoldsTheAddress) {
  // The third line has a three-digit major and the largest 64-bit inode, the fourth no path, and
  // the fifth a line feed written as the four characters \012, which the parser leaves alone. The
  // last has no line feed at its end.
  const std::string maps =
      "5581a0000000-5581a0002000 r--p 00000000 fe:01 1311 /usr/bin/tw\n"
      "5581a0002000-5581a0009000 r-xp 00002000 fe:01 1311                     /usr/bin/tw\n"
      "5581a0009000-5581a000a000 r-xp 00000000 103:1a 18446744073709551615   /opt/a b (deleted)\n"
      "5581a000a000-5581a000b000 rw-p 00000000 00:00 0 \n"
      "5581a000b000-5581a000c000 r-xp 00000000 fe:01 77   /x/new\\012line (deleted)\n"
      "5581a000c000-5581a000d000 r-xp 00000000 fe:01\n"
      "7ffd0000000-7ffd0001000 rw-p 00000000 00:00 0                          [stack]";
  // The first three addresses are the first byte of a range, its last byte, and the end, which
  // already belongs to the next line.
  struct Row {
    uintptr_t address;
    std::optional<MappedFile> want;
  } rows[] = {
      {0x5581a0000000, MappedFile{0xfe, 1, 1311, "/usr/bin/tw"}},
      {0x5581a0001fff, MappedFile{0xfe, 1, 1311, "/usr/bin/tw"}},
      {0x5581a0002000, MappedFile{0xfe, 1, 1311, "/usr/bin/tw"}},
      {0x5581a0009abc, MappedFile{0x103, 0x1a, 18446744073709551615u, "/opt/a b (deleted)"}},
      {0x5581a000a000, MappedFile{0, 0, 0, ""}},
      {0x5581a000b000, MappedFile{0xfe, 1, 77, "/x/new\\012line (deleted)"}},
      {0x5581a000c000, std::nullopt},  // a line cut short
      {0x7ffd0000000, MappedFile{0, 0, 0, "[stack]"}},
      {0x7ffd0001000, std::nullopt},
      {0x1000, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.address);
    std::optional<MappedFile> got = FindMapping(maps, row.address);
    // An assertion rather than an expectation, because the comparisons below dereference both
    // values.
    ASSERT_EQ(got.has_value(), row.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->major, row.want->major);
    EXPECT_EQ(got->minor, row.want->minor);
    EXPECT_EQ(got->inode, row.want->inode);
    EXPECT_EQ(got->path, row.want->path);
  }
  EXPECT_FALSE(FindMapping("", 0x1000));
  EXPECT_FALSE(FindMapping("not a maps line\n", 0x1000));
}

// This process's code lies in the mapping of the file that /proc/self/exe names.
TEST(FindMapping, HoldsThisProcesssCodeInItsOwnFile) {
  Result<std::string> maps = ReadRegularFile("/proc/self/maps", 16 << 20);
  ASSERT_TRUE(maps) << maps.error().message();
  std::optional<MappedFile> code =
      FindMapping(*maps, reinterpret_cast<uintptr_t>(&StripDeletedMark));
  ASSERT_TRUE(code);
  struct stat st;
  ASSERT_EQ(stat("/proc/self/exe", &st), 0);
  EXPECT_EQ(code->inode, st.st_ino);
  char* resolved = realpath("/proc/self/exe", nullptr);
  ASSERT_NE(resolved, nullptr);
  EXPECT_EQ(code->path, resolved);
  free(resolved);
}

TEST(MappedIdentity, IsTheFilesDeviceAndInode) {
  char* resolved = realpath("/proc/self/exe", nullptr);
  ASSERT_NE(resolved, nullptr);
  const std::string self = resolved;
  free(resolved);
  Result<MappedFile> mapped = MappedIdentity(self);
  ASSERT_TRUE(mapped) << mapped.error().message();
  struct stat st;
  ASSERT_EQ(stat(self.c_str(), &st), 0);
  EXPECT_EQ(mapped->major, major(st.st_dev));
  EXPECT_EQ(mapped->minor, minor(st.st_dev));
  EXPECT_EQ(mapped->inode, st.st_ino);
  EXPECT_EQ(mapped->path, self);

  Result<MappedFile> missing = MappedIdentity("/nonexistent/tw");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open /nonexistent/tw: no such file or directory");
  // The device opens without error, so this failure comes from the check after fstat and shows
  // that nothing but a regular file gets mapped.
  Result<MappedFile> empty = MappedIdentity("/dev/null");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "map /dev/null: not a program");
}

}  // namespace
}  // namespace tarnwick::sys
