#include "sys/exe_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace tarnwick::sys {
namespace {

TEST(StripDeletedMark, RemovesOneTrailingMarkOnly) {
  EXPECT_EQ(StripDeletedMark("/usr/bin/tw (deleted)"), "/usr/bin/tw");
  EXPECT_EQ(StripDeletedMark("/usr/bin/tw (deleted) (deleted)"), "/usr/bin/tw (deleted)");
  EXPECT_EQ(StripDeletedMark("/opt/a (deleted)/tw"), "/opt/a (deleted)/tw");
  EXPECT_EQ(StripDeletedMark("/usr/bin/tw"), "/usr/bin/tw");
}

TEST(ExecutablePath, IsTheResolvedFileOfThisProcess) {
  Result<std::string> path = ExecutablePath();
  ASSERT_TRUE(path) << path.error().message();
  char* resolved = realpath("/proc/self/exe", nullptr);
  ASSERT_NE(resolved, nullptr);
  EXPECT_EQ(*path, resolved);
  free(resolved);
}

}  // namespace
}  // namespace tarnwick::sys
