/*
 * Tests how a work directory is named, created and retried, using number sources that return
 * chosen values in place of random ones. This makes the resulting paths predictable and lets a
 * test count how often a name was drawn.
 */
#include "selfupdate/work_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "selfupdate/test_util.h"

namespace tarnwick::selfupdate {
namespace {

TEST(CreateWorkDir, NameModeAndSlash) {
  TempDir root;
  // With the mask cleared, the mode found below is exactly the one passed to mkdir. The mask
  // belongs to the whole process, so it is restored before any assertion can leave the test.
  mode_t previous = umask(0);
  Result<std::string> dir = CreateWorkDir(root.path() + "/", [] { return 4294967295u; });
  umask(previous);
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(*dir, root.path() + "/tarnwick-update-4294967295");
  struct stat st;
  ASSERT_EQ(stat(dir->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(CreateWorkDir, TakenNamesAreDrawnAgain) {
  TempDir root;
  ASSERT_EQ(mkdir((root.path() + "/tarnwick-update-0").c_str(), 0700), 0);
  int calls = 0;
  // The first three draws give the taken 0 and the fourth gives 12, hence four calls.
  Result<std::string> dir = CreateWorkDir(root.path(), [&] { return calls++ < 3 ? 0u : 12u; });
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(*dir, root.path() + "/tarnwick-update-12");
  EXPECT_EQ(calls, 4);
}

TEST(CreateWorkDir, GivesUpAfterTenThousandAttempts) {
  TempDir root;
  ASSERT_EQ(mkdir((root.path() + "/tarnwick-update-7").c_str(), 0700), 0);
  int calls = 0;
  // The source repeats the one taken name, so only the attempt limit can end the loop.
  Result<std::string> dir = CreateWorkDir(root.path(), [&] {
    ++calls;
    return 7u;
  });
  ASSERT_FALSE(dir);
  EXPECT_EQ(calls, 10000);
  EXPECT_EQ(dir.error().message(),
            "mkdir " + root.path() + "/tarnwick-update-*: file exists (10000 names tried)");
}

TEST(CreateWorkDir, OtherFailuresEndAtOnce) {
  int calls = 0;
  // A missing parent makes mkdir fail with ENOENT rather than EEXIST, and another name would not
  // help, so one draw is expected.
  Result<std::string> dir = CreateWorkDir("/nonexistent-root", [&] {
    ++calls;
    return 7u;
  });
  ASSERT_FALSE(dir);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(dir.error().message(),
            "mkdir /nonexistent-root/tarnwick-update-7: no such file or directory");
}

}  // namespace
}  // namespace tarnwick::selfupdate
