#include "sys/path.h"

#include <gtest/gtest.h>

namespace tarnwick::sys {
namespace {

TEST(CleanPath, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {"/", "/"},
      {"a/b/", "a/b"},
      {"//a//b", "/a/b"},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/../a", "/a"},
      {"../a", "../a"},
      {"a/../..", ".."},
      {"./", "."},
      {"/home/user/", "/home/user"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(JoinPath, SkipsEmptyPartsAndCleans) {
  EXPECT_EQ(JoinPath({"/home/user/", ".local", "share", "tarnwick"}),
            "/home/user/.local/share/tarnwick");
  EXPECT_EQ(JoinPath({"rel", "x"}), "rel/x");
  EXPECT_EQ(JoinPath({"", "a"}), "a");
}

}  // namespace
}  // namespace tarnwick::sys
