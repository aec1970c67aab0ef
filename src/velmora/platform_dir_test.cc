/*
 * Runs the climb and the walk against real folders, files and symbolic links built in a scratch
 * directory. Each test lays out a tree with the fixture's helpers, using paths relative to the
 * scratch root, and then compares the outcome as a path or a short string. Some tests add to their
 * tree between two expectations, so the later result depends on the earlier entries as well.
 */
#include "velmora/platform_dir.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "sys/file_io.h"
#include "sys/testing/scratch_dir.h"
#include "sys/testing/whole_file.h"

namespace tarnwick::velmora {
namespace {

class PlatformDirTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& rel) const { return root_ + "/" + rel; }

  // Creates every folder of `rel`.
  void Dir(const std::string& rel) {
    // The shell sees the path in single quotes, so neither the scratch root nor `rel` may contain
    // one.
    std::string command = "mkdir -p '" + Path(rel) + "'";
    // A failed ASSERT returns from this helper only; the calling test runs on.
    ASSERT_EQ(system(command.c_str()), 0);
  }

  // Creates `rel` as a file, with its folders.
  void File(const std::string& rel) {
    // `rel` needs a slash: without one rfind gives npos, and the whole name would be made a
    // folder.
    Dir(rel.substr(0, rel.rfind('/')));
    ASSERT_TRUE(sys::WriteWholeFile(Path(rel), "image:\n  tag: x\n", 0644).has_value());
  }

  // The search result relative to the scratch root, "none" or "error: ...".
  std::string Search(const std::string& velmora, const std::string& name) {
    Result<std::optional<std::string>> found = SearchDeployFile(Path(velmora), name);
    if (!found) return "error: " + found.error().message();
    if (!*found) return "none";
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_EQ(found->value().rfind(root_ + "/", 0), 0u);
    return found->value().substr(root_.size() + 1);
  }

  // Must stay above root_: members are initialised in declaration order, and root_ reads the path
  // from it.
  sys::ScratchDir scratch_{"platform-dir-test"};
  const std::string root_ = scratch_.path();
};

TEST_F(PlatformDirTest, ClimbsToTheNearestPlatformDirectory) {
  Dir("shop/.velmora");
  Dir("shop/services/api");
  EXPECT_EQ(LocateVelmoraDir(Path("shop/services/api")), Path("shop/.velmora"));

  Dir("shop/services/api/.velmora");
  EXPECT_EQ(LocateVelmoraDir(Path("shop/services/api")), Path("shop/services/api/.velmora"));
}

TEST_F(PlatformDirTest, LooksAtMostFourLevelsUp) {
  Dir("top/.velmora");
  Dir("top/1/2/3/4/5");
  // The climbs go to 3, 2, 1 and top, so the fourth one hits. From 5 they go to 4, 3, 2 and 1 and
  // stop one level short.
  EXPECT_EQ(LocateVelmoraDir(Path("top/1/2/3/4")), Path("top/.velmora"));
  // When the scratch root lies under a folder that holds a .velmora of its own the
  // search would end there; /tmp does not.
  EXPECT_EQ(LocateVelmoraDir(Path("top/1/2/3/4/5")), std::nullopt);
}

TEST_F(PlatformDirTest, AnyKindOfEntryCountsAndTheWorkingPathIsCleaned) {
  File("proj/.velmora");
  Dir("proj/sub");
  EXPECT_EQ(LocateVelmoraDir(Path("proj/sub/")), Path("proj/.velmora"));
}

TEST_F(PlatformDirTest, LastMatchInByteOrderWins) {
  File(".velmora/apps/api/deploy.yaml");
  File(".velmora/legacy/api/deploy.yaml");
  File(".velmora/Zeta/api/deploy.yaml");  // "Z" sorts before "a"
  // The walk meets Zeta, apps and legacy in that order, and each match overwrites the one before.
  EXPECT_EQ(Search(".velmora", "api"), ".velmora/legacy/api/deploy.yaml");
}

TEST_F(PlatformDirTest, AMatchIsNotEntered) {
  File(".velmora/api/deploy.yaml");
  File(".velmora/api/x/api/deploy.yaml");
  EXPECT_EQ(Search(".velmora", "api"), ".velmora/api/deploy.yaml");

  // Without a deploy.yaml of its own the folder is entered like any other.
  File(".velmora/b/api/x/api/deploy.yaml");
  // This later api folder has no deploy.yaml, so it leaves the match found under b in place.
  Dir(".velmora/c/api/y");
  EXPECT_EQ(Search(".velmora", "api"), ".velmora/b/api/x/api/deploy.yaml");
}

TEST_F(PlatformDirTest, NamesCompareWholeAndExactly) {
  File(".velmora/apps/api/deploy.yaml");
  EXPECT_EQ(Search(".velmora", "Api"), "none");
  // A folder is compared by its base name, which holds no slash, so a relative path cannot match.
  EXPECT_EQ(Search(".velmora", "apps/api"), "none");
  EXPECT_EQ(Search(".velmora", "ap"), "none");
  EXPECT_EQ(Search(".velmora", ""), "none");
}

TEST_F(PlatformDirTest, ThePlatformDirectoryItselfCanMatch) {
  File(".velmora/deploy.yaml");
  File(".velmora/x/.velmora/deploy.yaml");
  EXPECT_EQ(Search(".velmora", ".velmora"), ".velmora/deploy.yaml");
}

// The deploy file is looked up with stat, which follows links: a folder of that name counts, while
// a link to nothing fails and leaves the earlier match standing.
TEST_F(PlatformDirTest, DeployFileOfAnyKindMatchesButADanglingLinkDoesNot) {
  Dir(".velmora/a/api/deploy.yaml");
  EXPECT_EQ(Search(".velmora", "api"), ".velmora/a/api/deploy.yaml");
  Dir(".velmora/b/api");
  ASSERT_EQ(symlink("nowhere", Path(".velmora/b/api/deploy.yaml").c_str()), 0);
  EXPECT_EQ(Search(".velmora", "api"), ".velmora/a/api/deploy.yaml");
}

TEST_F(PlatformDirTest, SymbolicLinksAreNotEntered) {
  File("elsewhere/api/deploy.yaml");
  Dir(".velmora");
  ASSERT_EQ(symlink(Path("elsewhere").c_str(), Path(".velmora/linked").c_str()), 0);
  EXPECT_EQ(Search(".velmora", "api"), "none");
  ASSERT_EQ(symlink(Path("elsewhere/api").c_str(), Path(".velmora/api").c_str()), 0);
  EXPECT_EQ(Search(".velmora", "api"), "none");

  // The start of the walk is read with lstat too, so a link given as the root is not followed
  // either.
  ASSERT_EQ(symlink(Path("elsewhere").c_str(), Path("linked-root").c_str()), 0);
  EXPECT_EQ(Search("linked-root", "api"), "none");
}

TEST_F(PlatformDirTest, AFileAsPlatformDirectoryIsVisitedAlone) {
  File("proj/.velmora");
  // A root that is no folder ends the walk before any listing, which gives an empty result and not
  // an error.
  EXPECT_EQ(Search("proj/.velmora", "proj"), "none");
}

TEST_F(PlatformDirTest, AMissingPlatformDirectoryIsAWalkError) {
  EXPECT_EQ(Search("gone/.velmora", "api"),
            "error: lstat " + Path("gone/.velmora") + ": no such file or directory");
}

}  // namespace
}  // namespace tarnwick::velmora
