/*
 * Checks the lexical path functions against fixed inputs and results, with no file needed on disk.
 * The tables print the input with a failed check, so the row can be found.
 */
#include "sys/path.h"

#include <gtest/gtest.h>

namespace tarnwick::sys {
namespace {

// The rows reach both ways through CleanPath: "/a/b" is copied at once, while ".." and "a/../.."
// are split into elements. In the latter, the first ".." removes "a" and the second stays, as
// there is no root to stop at.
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
      // Clean already, or all but clean at the end.
      {"a", "a"},
      {"/a/b", "/a/b"},
      {".a/..b/...", ".a/..b/..."},
      {"/a/.", "/a"},
      {"a/..", "."},
      {"..", ".."},
      {".", "."},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(JoinPath, SkipsEmptyPartsAndCleans) {
  EXPECT_EQ(JoinPath({"/home/user/", ".local", "share", "tarnwick"}),
            "/home/user/.local/share/tarnwick");
  EXPECT_EQ(JoinPath({"rel", "x"}), "rel/x");
  // A slash for the empty part would make this "/a", an absolute path.
  EXPECT_EQ(JoinPath({"", "a"}), "a");
}

// For "a/b/" DirName cuts at the trailing slash, but BaseName drops it first, so "b" is in both
// results.
TEST(DirNameBaseName, Table) {
  struct Case {
    const char* in;
    const char* dir;
    const char* base;
  } cases[] = {
      {"/usr/bin/tarnwick", "/usr/bin", "tarnwick"},
      {"tarnwick", ".", "tarnwick"},
      {"/tarnwick", "/", "tarnwick"},
      {"/", "/", "/"},
      {"", ".", "."},
      {"a/b/", "a/b", "b"},
      {"bin/tarnwick_linux_amd64.tar.gz", "bin", "tarnwick_linux_amd64.tar.gz"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DirName(c.in), c.dir) << c.in;
    EXPECT_EQ(BaseName(c.in), c.base) << c.in;
  }
}

}  // namespace
}  // namespace tarnwick::sys
