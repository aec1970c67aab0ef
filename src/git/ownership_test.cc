/*
 * Checks the matching of safe.directory values against a path, from a table that needs no git
 * process, and the owner test on real files. The second test needs root for its later half, where
 * it gives a link to another user and varies SUDO_UID.
 */
#include "git/ownership.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "sys/testing/scratch_dir.h"

namespace tarnwick::git {
namespace {

TEST(SafeDirectoryAllows, ValuesInOrder) {
  struct Row {
    const char* what;
    std::vector<std::string> values;
    bool safe;
  };
  const Row rows[] = {
      {"none", {}, false},
      {"the path", {"/srv/repo"}, true},
      {"another path", {"/srv/other"}, false},
      {"a trailing slash is another path", {"/srv/repo/"}, false},
      {"a parent is another path", {"/srv"}, false},
      {"every path", {"*"}, true},
      {"an empty value forgets", {"*", "/srv/repo", ""}, false},
      {"allowed again after the reset", {"*", "", "/srv/repo"}, true},
      {"home", {"~/repo"}, true},
      {"home alone", {"~"}, false},
      {"a user's home", {"~root/repo"}, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(SafeDirectoryAllows(row.values, "/srv/repo", "/srv"), row.safe) << row.what;
  }
  // Relies on the user database giving /root as root's home; the `home` argument plays no part for
  // a named user.
  EXPECT_TRUE(SafeDirectoryAllows({"~root/x"}, "/root/x", "/srv"));
  // With no home known, "~/repo" expands to nothing and so can't match.
  EXPECT_FALSE(SafeDirectoryAllows({"~/repo"}, "/srv/repo", ""));
}

TEST(IsOwnedByCurrentUser, OwnerOfTheEntryItself) {
  sys::ScratchDir scratch("tarnwick-owner");
  EXPECT_TRUE(IsOwnedByCurrentUser(scratch.path()));
  EXPECT_FALSE(IsOwnedByCurrentUser(scratch.path() + "/missing"));
  if (geteuid() != 0) GTEST_SKIP() << "changing an owner needs root";
  std::string link = scratch.path() + "/link";
  // The link leads back to the scratch directory, which this user owns, so following it would give
  // the opposite answer.
  ASSERT_EQ(symlink(".", link.c_str()), 0);
  ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
  // The link is another user's, though what it names is ours.
  EXPECT_FALSE(IsOwnedByCurrentUser(link));
  setenv("SUDO_UID", "65534", 1);
  EXPECT_TRUE(IsOwnedByCurrentUser(link));
  EXPECT_TRUE(IsOwnedByCurrentUser(scratch.path()));  // root's stays root's
  // Trailing text makes the number invalid, so only root's own entries pass.
  setenv("SUDO_UID", "65534x", 1);
  EXPECT_FALSE(IsOwnedByCurrentUser(link));
  unsetenv("SUDO_UID");
}

}  // namespace
}  // namespace tarnwick::git
