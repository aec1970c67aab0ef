#include "git/repository.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "sys/testing/odd_files.h"
#include "sys/testing/scratch_dir.h"

namespace tarnwick::git {
namespace {

namespace fs = std::filesystem;

constexpr const char* kA = "1111111111111111111111111111111111111111";
constexpr const char* kB = "2222222222222222222222222222222222222222";

// A scratch directory holding hand-made repository layouts.
class RepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override { old_cwd_ = fs::current_path(); }
  void TearDown() override { fs::current_path(old_cwd_); }

  void Write(const std::string& rel, const std::string& content) {
    fs::path path = fs::path(root_) / rel;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
  }

  // A minimal git directory at `rel` whose HEAD names refs/heads/main.
  void MakeGitDir(const std::string& rel) {
    Write(rel + "/HEAD", "ref: refs/heads/main\n");
    fs::create_directories(fs::path(root_) / rel / "refs" / "tags");
  }

  sys::ScratchDir scratch_{"tarnwick-repo"};
  const std::string root_ = scratch_.path();
  fs::path old_cwd_;
};

std::vector<std::string> Names(const Result<std::vector<Reference>>& refs) {
  std::vector<std::string> names;
  if (!refs) return {"error: " + refs.error().message()};
  for (const Reference& r : *refs) names.push_back(r.name + "=" + r.target);
  return names;
}

TEST_F(RepositoryTest, FindsNearestDotGitUpward) {
  MakeGitDir("w/.git");
  fs::create_directories(root_ + "/w/a/b/c");
  Result<Repo> repo = openRepoFromHere(root_ + "/w/a/b/c");
  ASSERT_TRUE(repo) << repo.error().message();
  EXPECT_EQ(repo->git_dir, root_ + "/w/.git");
  EXPECT_EQ(repo->common_dir, root_ + "/w/.git");
}

TEST_F(RepositoryTest, NoRepositoryUpToTheRoot) {
  Result<Repo> repo = openRepoFromHere(root_);
  // /tmp itself is not inside a repository on any machine this runs on.
  ASSERT_FALSE(repo);
  EXPECT_EQ(repo.error().message(), "repository does not exist");
}

TEST_F(RepositoryTest, GitdirFileRelativeAndAbsolute) {
  MakeGitDir("outer/.git/modules/sub");
  Write("outer/sub/.git", "gitdir: ../.git/modules/sub  \nignored second line\n");
  Result<Repo> rel = openRepoFromHere(root_ + "/outer/sub");
  ASSERT_TRUE(rel) << rel.error().message();
  EXPECT_EQ(rel->git_dir, root_ + "/outer/.git/modules/sub");

  Write("other/.git", "gitdir: " + root_ + "/outer/.git/modules/sub\n");
  Result<Repo> abs = openRepoFromHere(root_ + "/other");
  ASSERT_TRUE(abs) << abs.error().message();
  EXPECT_EQ(abs->git_dir, root_ + "/outer/.git/modules/sub");
}

TEST_F(RepositoryTest, GitdirFileFailures) {
  Write("a/.git", "gitdir:../x\n");
  EXPECT_EQ(openRepoFromHere(root_ + "/a").error().message(), ".git file has no gitdir:  prefix");
  Write("b/.git", "gitdir: ../missing\n");
  EXPECT_EQ(openRepoFromHere(root_ + "/b").error().message(), "repository does not exist");
  // A git directory without HEAD is no repository.
  fs::create_directories(root_ + "/c/.git/refs");
  EXPECT_EQ(openRepoFromHere(root_ + "/c").error().message(), "repository does not exist");
  // The nearest .git decides, even when it is broken and a good one lies above.
  MakeGitDir("d/.git");
  Write("d/e/.git", "nonsense");
  EXPECT_EQ(openRepoFromHere(root_ + "/d/e").error().message(), ".git file has no gitdir:  prefix");
}

using sys::Deadline;
using sys::MakeSocket;

TEST_F(RepositoryTest, DotGitOfAnotherTypeIsPassedOver) {
  Deadline deadline(20);
  MakeGitDir("w/.git");
  const std::string a = root_ + "/w/a";
  fs::create_directories(a);
  // Each kind of entry in turn: none of them names a repository, so the walk goes
  // on to w/.git as if the entry were missing.
  struct Row {
    const char* kind;
    void (*make)(const std::string& path);
  };
  const Row rows[] = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
      {"socket", [](const std::string& p) { MakeSocket(p); }},
      {"link to a character device",
       [](const std::string& p) { fs::create_symlink("/dev/null", p); }},
      {"dangling link", [](const std::string& p) { fs::create_symlink("missing", p); }},
      {"link to a fifo",
       [](const std::string& p) {
         ASSERT_EQ(mkfifo((p + "-fifo").c_str(), 0644), 0);
         fs::create_symlink(p + "-fifo", p);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    fs::remove_all(a);
    fs::create_directories(a + "/b");
    row.make(a + "/.git");
    Result<Repo> repo = openRepoFromHere(a + "/b");
    ASSERT_TRUE(repo) << repo.error().message();
    EXPECT_EQ(repo->git_dir, root_ + "/w/.git");
  }
}

TEST_F(RepositoryTest, NothingInTheRepositoryIsWaitedOn) {
  Deadline deadline(20);
  struct Row {
    const char* what;
    std::string fifo;      // made a FIFO, relative to the scratch directory
    std::string dot_git;   // the content of r/.git, or empty for a directory
    std::string expected;  // the error, "%s" standing for the scratch directory
  };
  const Row rows[] = {
      {"gitdir naming a fifo", "g/fifo", "gitdir: ../g/fifo\n", "repository does not exist"},
      {"HEAD", "r/.git/HEAD", "", "read %s/r/.git/HEAD: not a regular file"},
      {"commondir", "r/.git/commondir", "", "read %s/r/.git/commondir: not a regular file"},
      {"loose tag", "r/.git/refs/tags/v1", "", "read %s/r/.git/refs/tags/v1: not a regular file"},
      {"packed-refs", "r/.git/packed-refs", "", "read %s/r/.git/packed-refs: not a regular file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(root_ + "/r");
    fs::remove_all(root_ + "/g");
    MakeGitDir("r/.git");
    fs::create_directories(root_ + "/g");
    if (!row.dot_git.empty()) {
      fs::remove_all(root_ + "/r/.git");
      Write("r/.git", row.dot_git);
    }
    fs::remove(root_ + "/" + row.fifo);
    ASSERT_EQ(mkfifo((root_ + "/" + row.fifo).c_str(), 0644), 0);
    std::string expected = row.expected;
    if (size_t at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, root_);

    Result<Repo> repo = openRepoFromHere(root_ + "/r");
    std::string got = repo ? "" : repo.error().message();
    if (repo) {
      Result<std::vector<Reference>> refs = ListReferences(*repo);
      got = refs ? "listed" : refs.error().message();
    }
    EXPECT_EQ(got, expected);
  }
}

TEST_F(RepositoryTest, DotGitFileIsReadWithABound) {
  MakeGitDir("outer/.git/modules/sub");
  // The largest .git file still read: the gitdir line and padding after it.
  std::string line = "gitdir: ../.git/modules/sub\n";
  Write("outer/sub/.git", line + std::string(64 * 1024 - line.size(), '#'));
  Result<Repo> repo = openRepoFromHere(root_ + "/outer/sub");
  ASSERT_TRUE(repo) << repo.error().message();
  EXPECT_EQ(repo->git_dir, root_ + "/outer/.git/modules/sub");

  Write("outer/sub/.git", line + std::string(64 * 1024 - line.size() + 1, '#'));
  repo = openRepoFromHere(root_ + "/outer/sub");
  ASSERT_FALSE(repo);
  EXPECT_EQ(repo.error().message(),
            "read " + root_ + "/outer/sub/.git: file too large (more than 65536 bytes)");
}

TEST_F(RepositoryTest, LinkedWorktreeReadsTheCommonDirectory) {
  MakeGitDir("main/.git");
  Write("main/.git/refs/tags/v1.0.0", std::string(kA) + "\n");
  Write("main/.git/worktrees/wt/HEAD", std::string(kB) + "\n");
  Write("main/.git/worktrees/wt/commondir", "../..\n");
  Write("wt/.git", "gitdir: " + root_ + "/main/.git/worktrees/wt\n");
  Result<Repo> repo = openRepoFromHere(root_ + "/wt");
  ASSERT_TRUE(repo) << repo.error().message();
  EXPECT_EQ(repo->git_dir, root_ + "/main/.git/worktrees/wt");
  EXPECT_EQ(repo->common_dir, root_ + "/main/.git");
  EXPECT_EQ(Names(ListReferences(*repo)),
            std::vector<std::string>({"refs/tags/v1.0.0=" + std::string(kA)}));
  EXPECT_EQ(ResolveHead(*repo).value_or("error"), kB);
}

TEST_F(RepositoryTest, ListsLooseInNameOrderThenUnhiddenPacked) {
  MakeGitDir("r/.git");
  Write("r/.git/refs/tags/v2", std::string(kA) + "\n");
  Write("r/.git/refs/tags/v10", std::string(kA) + "\n");
  Write("r/.git/refs/tags/ci/v1", std::string(kA) + "\n");
  Write("r/.git/refs/tags/v3.lock", std::string(kA) + "\n");
  Write("r/.git/refs/heads/main", std::string(kB) + "\n");
  Write("r/.git/packed-refs", "# pack-refs with: peeled fully-peeled sorted \n" + std::string(kB) +
                                  " refs/tags/a-packed\n^" + std::string(kA) + "\n" +
                                  std::string(kB) + " refs/tags/v2\n" + std::string(kB) +
                                  " refs/tags/v0\n");
  Result<Repo> repo = openRepoFromHere(root_ + "/r");
  ASSERT_TRUE(repo);
  std::string a = kA, b = kB;
  EXPECT_EQ(Names(ListReferences(*repo)),
            std::vector<std::string>({"refs/heads/main=" + b, "refs/tags/ci/v1=" + a,
                                      "refs/tags/v10=" + a, "refs/tags/v2=" + a,
                                      "refs/tags/a-packed=" + b, "refs/tags/v0=" + b}));
}

TEST_F(RepositoryTest, PackedRecordsAcrossReadsAndLongerThanOne) {
  MakeGitDir("r/.git");
  Result<Repo> repo = openRepoFromHere(root_ + "/r");
  ASSERT_TRUE(repo);
  // Some 400 KiB of records, so that many end across the reads; one name longer
  // than a read (a path of many components).
  std::vector<std::string> expected;
  std::string data = "# pack-refs with: peeled \n";
  std::string long_name = "refs/tags/long";
  while (long_name.size() < 150'000) long_name += "/" + std::string(200, 'x');
  for (int i = 0; i < 6000; ++i) {
    std::string name = i == 3000 ? long_name : "refs/tags/t" + std::to_string(i);
    data += std::string(kA) + " " + name + (i % 7 == 0 ? "\r\n^" + std::string(kB) : "") + "\n";
    expected.push_back(name + "=" + kA);
  }
  data += std::string(kB) + " refs/tags/last\n";
  expected.push_back("refs/tags/last=" + std::string(kB));
  Write("r/.git/packed-refs", data);
  EXPECT_EQ(Names(ListReferences(*repo)), expected);
  // Unsorted: the lookups read every line.
  EXPECT_EQ(ReferenceExists(*repo, "refs/tags/t5999").value_or(false), true);
  EXPECT_EQ(ReferenceExists(*repo, "refs/tags/last").value_or(false), true);
  EXPECT_EQ(ReferenceExists(*repo, "refs/tags/t6000").value_or(true), false);
}

TEST_F(RepositoryTest, TagListingAndLatestFromTheWorkingDirectory) {
  MakeGitDir("r/.git");
  Write("r/.git/refs/tags/v1.9.0", std::string(kA) + "\n");
  Write("r/.git/refs/heads/main", std::string(kA) + "\n");
  Write("r/.git/packed-refs", std::string(kB) + " refs/tags/v1.10.0\n" + std::string(kB) +
                                  " refs/tags/v1.9.0\n" + std::string(kB) +
                                  " refs/tags/1.10.0+ci\n");
  fs::create_directories(root_ + "/r/src");
  fs::current_path(root_ + "/r/src");
  Result<Repo> repo = GetRepo();
  ASSERT_TRUE(repo) << repo.error().message();
  // The loose v1.9.0 hides the packed one.
  const std::string a(kA), b(kB);
  EXPECT_EQ(Names(ListReferences(*repo)),
            std::vector<std::string>({"refs/heads/main=" + a, "refs/tags/v1.9.0=" + a,
                                      "refs/tags/v1.10.0=" + b, "refs/tags/1.10.0+ci=" + b}));
  Result<TagVersion> latest = GetLatestTag();
  ASSERT_TRUE(latest) << latest.error().message();
  // Of equal versions the last listed wins.
  EXPECT_EQ(latest->tagName, "1.10.0+ci");

  Write("r/.git/refs/tags/nightly", std::string(kA) + "\n");
  EXPECT_EQ(GetLatestTag().error().message(), "Invalid Semantic Version");
}

TEST_F(RepositoryTest, WalkOrderIsByEntryNameNotByFullName) {
  MakeGitDir("r/.git");
  // By full name "refs/tags/a-b" sorts first ('-' is below '/'), but the walk
  // lists the directory "a" where its own name falls, before "a-b".
  Write("r/.git/refs/tags/a-b", std::string(kA) + "\n");
  Write("r/.git/refs/tags/a/b", std::string(kA) + "\n");
  Write("r/.git/refs/tags/a/a/x", std::string(kA) + "\n");
  Write("r/.git/refs/tags/a0", std::string(kA) + "\n");
  fs::create_directories(root_ + "/r/.git/refs/tags/empty");
  Result<Repo> repo = openRepoFromHere(root_ + "/r");
  ASSERT_TRUE(repo);
  std::string a = kA;
  EXPECT_EQ(Names(ListReferences(*repo)),
            std::vector<std::string>({"refs/tags/a/a/x=" + a, "refs/tags/a/b=" + a,
                                      "refs/tags/a-b=" + a, "refs/tags/a0=" + a}));
}

TEST_F(RepositoryTest, LooseHidesPackedInAnyPackedOrder) {
  MakeGitDir("r/.git");
  Write("r/.git/refs/tags/b", std::string(kA) + "\n");
  Write("r/.git/refs/tags/d", std::string(kA) + "\n");
  Write("r/.git/refs/heads/main", std::string(kA) + "\n");
  Result<Repo> repo = openRepoFromHere(root_ + "/r");
  ASSERT_TRUE(repo);
  std::string a = kA, b = kB;
  auto packed = [&](std::vector<std::string> names, bool sorted) {
    std::string data = sorted ? "# pack-refs with: peeled fully-peeled sorted \n" : "";
    for (const std::string& name : names) data += b + " refs/" + name + "\n^" + a + "\n";
    Write("r/.git/packed-refs", data);
  };
  std::vector<std::string> loose = {"refs/heads/main=" + a, "refs/tags/b=" + a, "refs/tags/d=" + a};
  struct Case {
    std::vector<std::string> packed;
    bool sorted;
    std::vector<std::string> shown;  // the packed entries listed after the loose ones
  };
  const Case cases[] = {
      {{"heads/main", "tags/a", "tags/b", "tags/c", "tags/d", "tags/e"},
       true,
       {"refs/tags/a", "refs/tags/c", "refs/tags/e"}},
      // Backwards and jumping: each name is looked up afresh.
      {{"tags/e", "tags/d", "tags/c", "tags/b", "heads/main", "tags/a"},
       false,
       {"refs/tags/e", "refs/tags/c", "refs/tags/a"}},
      {{"tags/d", "tags/a", "tags/b", "tags/e", "tags/b", "tags/d"},
       false,
       {"refs/tags/a", "refs/tags/e"}},
      {{}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.packed));
    packed(c.packed, c.sorted);
    std::vector<std::string> expected = loose;
    for (const std::string& name : c.shown) expected.push_back(name + "=" + b);
    EXPECT_EQ(Names(ListReferences(*repo)), expected);
  }
}

TEST_F(RepositoryTest, LatestTagInListingOrder) {
  // Loose tags are listed first, then the packed ones no loose one hides; of
  // equal versions the later listed wins.
  struct Case {
    const char* what;
    std::vector<std::string> loose;
    std::vector<std::string> packed;  // in file order
    std::string latest;               // tag name, or the error text
  };
  const Case cases[] = {
      {"packed after loose wins a tie", {"v1.0.0"}, {"1.0.0+b"}, "1.0.0+b"},
      {"packed order decides a tie", {}, {"1.0.0", "v1.0.0+z", "v1.0.0"}, "v1.0.0"},
      {"loose order decides a tie", {"1.0.0", "v1.0.0"}, {}, "v1.0.0"},
      {"a hidden packed entry counts once, as loose", {"2.0.0", "v2.0.0"}, {"2.0.0"}, "v2.0.0"},
      {"a hidden entry is skipped in unsorted data",
       {"3.0.0"},
       {"v3.0.0", "3.0.0", "1.0.0"},
       "v3.0.0"},
      {"greatest wins wherever it is",
       {"v1.2.3", "v1.10.0-rc.1"},
       {"v1.9.0", "v1.10.0", "v1.2.4"},
       "v1.10.0"},
      {"a loose prerelease below a packed release", {"v2.0.0-rc.1"}, {"v2.0.0"}, "v2.0.0"},
      {"a loose release above a packed prerelease", {"v2.0.0"}, {"v2.0.0-rc.1"}, "v2.0.0"},
      {"first bad name in listing order",
       {"nightly"},
       {"9999999999999999999999.0.0"},
       "Invalid Semantic Version"},
      {"first bad name, packed",
       {"v1.0.0"},
       {"99999999999999999999.0.0", "nightly"},
       "Error parsing version segment: strconv.ParseUint: parsing \"99999999999999999999\": value "
       "out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_ + "/r");
    MakeGitDir("r/.git");
    for (const std::string& name : c.loose)
      Write("r/.git/refs/tags/" + name, std::string(kA) + "\n");
    std::string data;
    for (const std::string& name : c.packed) data += std::string(kB) + " refs/tags/" + name + "\n";
    if (!c.packed.empty()) Write("r/.git/packed-refs", data);
    fs::current_path(root_ + "/r");
    Result<TagVersion> latest = GetLatestTag();
    EXPECT_EQ(latest ? latest->tagName : latest.error().message(), c.latest);
  }
}

TEST_F(RepositoryTest, ReadErrorsCountBeforeBadNames) {
  MakeGitDir("r/.git");
  Write("r/.git/refs/tags/nightly", std::string(kA) + "\n");
  Write("r/.git/packed-refs", std::string(kB) + " refs/tags/v1.0.0\nno-blank-here\n");
  fs::current_path(root_ + "/r");
  EXPECT_EQ(GetLatestTag().error().message(),
            "unexpected line in " + root_ + "/r/.git/packed-refs: no-blank-here");
}

TEST_F(RepositoryTest, LooseFilesOfOtherKinds) {
  MakeGitDir("r/.git");
  Write("r/.git/refs/tags/v1.0.0", std::string(kA) + "\n");
  Result<Repo> repo = openRepoFromHere(root_ + "/r");
  ASSERT_TRUE(repo);
  // A FIFO or a link to a device is no reference: an error at once, neither a
  // wait for a writer nor an endless read.
  std::string fifo = root_ + "/r/.git/refs/tags/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(Names(ListReferences(*repo)),
            std::vector<std::string>({"error: read " + fifo + ": not a regular file"}));
  fs::remove(fifo);
  std::string zero = root_ + "/r/.git/refs/tags/zero";
  fs::create_symlink("/dev/zero", zero);
  EXPECT_EQ(Names(ListReferences(*repo)),
            std::vector<std::string>({"error: read " + zero + ": not a regular file"}));
  fs::remove(zero);
  // A first line that does not end within a reference's size is not read on.
  Write("r/.git/refs/tags/long", std::string(5000, 'a'));
  EXPECT_EQ(Names(ListReferences(*repo)),
            std::vector<std::string>(
                {"error: read " + root_ + "/r/.git/refs/tags/long: file too large"}));
  fs::remove(root_ + "/r/.git/refs/tags/long");
  // Only the first line counts, trimmed.
  Write("r/.git/refs/tags/v1.0.0", "  " + std::string(kB) + " \r\nsecond line\n");
  EXPECT_EQ(Names(ListReferences(*repo)),
            std::vector<std::string>({"refs/tags/v1.0.0=" + std::string(kB)}));
  // A link to a directory is walked like one.
  Write("elsewhere/v2.0.0", std::string(kA) + "\n");
  fs::create_directory_symlink(root_ + "/elsewhere", root_ + "/r/.git/refs/tags/linked");
  EXPECT_EQ(Names(ListReferences(*repo)),
            std::vector<std::string>({"refs/tags/linked/v2.0.0=" + std::string(kA),
                                      "refs/tags/v1.0.0=" + std::string(kB)}));
  // A link back to a directory being walked ends the walk with an error.
  fs::create_directory_symlink(".", root_ + "/elsewhere/self");
  EXPECT_EQ(Names(ListReferences(*repo)),
            std::vector<std::string>({"error: open " + root_ +
                                      "/r/.git/refs/tags/linked/self: too many levels of symbolic "
                                      "links"}));
}

TEST_F(RepositoryTest, NoTags) {
  MakeGitDir("r/.git");
  fs::current_path(root_ + "/r");
  EXPECT_EQ(GetLatestTag().error().message(), "no tags found in repository");
}

TEST_F(RepositoryTest, ResolveHeadFollowsTheChain) {
  MakeGitDir("r/.git");
  Result<Repo> repo = openRepoFromHere(root_ + "/r");
  ASSERT_TRUE(repo);
  EXPECT_EQ(ResolveHead(*repo).error().message(), "reference not found");
  Write("r/.git/packed-refs", std::string(kA) + " refs/heads/main\n");
  EXPECT_EQ(ResolveHead(*repo).value_or("error"), kA);
  Write("r/.git/refs/heads/main", "ref: refs/heads/other\n");
  Write("r/.git/refs/heads/other", std::string(kB) + "\n");
  EXPECT_EQ(ResolveHead(*repo).value_or("error"), kB);
  Write("r/.git/HEAD", std::string(kA) + "\n");  // detached
  EXPECT_EQ(ResolveHead(*repo).value_or("error"), kA);
}

TEST_F(RepositoryTest, ReferenceExistsLooseOrPacked) {
  MakeGitDir("r/.git");
  Write("r/.git/refs/tags/loose", std::string(kA) + "\n");
  Write("r/.git/packed-refs", std::string(kA) + " refs/tags/packed\n");
  Result<Repo> repo = openRepoFromHere(root_ + "/r");
  ASSERT_TRUE(repo);
  EXPECT_EQ(ReferenceExists(*repo, "refs/tags/loose").value_or(false), true);
  EXPECT_EQ(ReferenceExists(*repo, "refs/tags/packed").value_or(false), true);
  EXPECT_EQ(ReferenceExists(*repo, "refs/tags/none").value_or(true), false);
  // A directory of that name is no reference.
  EXPECT_EQ(ReferenceExists(*repo, "refs/tags").value_or(true), false);
}

TEST_F(RepositoryTest, PackedLookupSortedAndUnsorted) {
  MakeGitDir("r/.git");
  Result<Repo> repo = openRepoFromHere(root_ + "/r");
  ASSERT_TRUE(repo);
  std::vector<std::string> names;
  for (int i = 0; i < 60; i += 2) names.push_back("refs/tags/t" + std::to_string(100 + i));
  // The same names, once sorted with the trait declared, once shuffled without it.
  for (bool sorted : {true, false}) {
    SCOPED_TRACE(sorted ? "sorted" : "unsorted");
    std::string data =
        sorted ? "# pack-refs with: peeled fully-peeled sorted \n" : "# pack-refs with: peeled \n";
    std::vector<std::string> order = names;
    if (!sorted) std::reverse(order.begin(), order.end());
    for (size_t i = 0; i < order.size(); ++i) {
      data += std::string(i % 2 ? kA : kB) + " " + order[i] + "\n";
      if (i % 3 == 0) data += "^" + std::string(kA) + "\n";  // peeled lines in between
    }
    Write("r/.git/packed-refs", data);
    for (int i = 99; i < 161; ++i) {
      std::string name = "refs/tags/t" + std::to_string(i);
      bool present = std::find(names.begin(), names.end(), name) != names.end();
      Result<bool> exists = ReferenceExists(*repo, name);
      ASSERT_TRUE(exists);
      EXPECT_EQ(*exists, present) << name;
    }
    EXPECT_EQ(ReferenceExists(*repo, "refs/tags/").value_or(true), false);
    EXPECT_EQ(ReferenceExists(*repo, "refs/tags/t1000").value_or(true), false);
  }
  // HEAD's branch found by bisection, with its value.
  Write("r/.git/packed-refs", "# pack-refs with: sorted\n" + std::string(kA) + " refs/heads/a\n" +
                                  std::string(kB) + " refs/heads/main\n" + std::string(kA) +
                                  " refs/heads/z\n");
  EXPECT_EQ(ResolveHead(*repo).value_or("error"), kB);
}

TEST_F(RepositoryTest, SortedLookupOfLongRecordsAndFileEnds) {
  MakeGitDir("r/.git");
  Result<Repo> repo = openRepoFromHere(root_ + "/r");
  ASSERT_TRUE(repo);
  // Records far longer than one read around the middle, each with its own value
  // and a peeled line.
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    std::string name = "refs/tags/";
    for (int part = 0; part <= i / 4; ++part) {
      name += std::string(150, static_cast<char>('a' + (i + part) % 26)) + "/";
    }
    names.push_back(name + std::to_string(100 + i));
  }
  std::sort(names.begin(), names.end());
  auto value_of = [](size_t i) {
    std::string digits = std::to_string(1000 + i);
    return std::string(40 - digits.size(), 'c') + digits;
  };
  std::string data = "# pack-refs with: peeled sorted \n";
  for (size_t i = 0; i < names.size(); ++i) {
    data += value_of(i) + " " + names[i] + "\n^" + kB + "\n";
  }
  Write("r/.git/packed-refs", data);
  for (size_t i = 0; i < names.size(); ++i) {
    Write("r/.git/HEAD", "ref: " + names[i] + "\n");
    EXPECT_EQ(ResolveHead(*repo).value_or("error"), value_of(i)) << names[i].size();
    EXPECT_EQ(ReferenceExists(*repo, names[i] + "x").value_or(true), false) << names[i].size();
  }
  // The bisection reads only the records it visits: a damaged first line is
  // never reached on the way to the last records (reading every line would fail
  // on it); a name below all others reaches it.
  std::string header = "# pack-refs with: peeled sorted \n";
  Write("r/.git/packed-refs", header + "damaged\n" + data.substr(header.size()));
  for (size_t i = names.size() - 4; i < names.size(); ++i) {
    Write("r/.git/HEAD", "ref: " + names[i] + "\n");
    Result<std::string> value = ResolveHead(*repo);
    ASSERT_TRUE(value) << value.error().message();
    EXPECT_EQ(*value, value_of(i));
  }
  EXPECT_EQ(ReferenceExists(*repo, "refs/tags/0").error().message(),
            "unexpected line in " + root_ + "/r/.git/packed-refs: damaged");
  // The last record without its line end is refused, as a file cut short; a
  // header alone and an empty file hold no reference.
  Write("r/.git/packed-refs", "# pack-refs with: sorted\n" + std::string(kA) + " refs/tags/a\n" +
                                  std::string(kA) + " refs/tags/b");
  EXPECT_EQ(ReferenceExists(*repo, "refs/tags/c").error().message(),
            "unterminated line in " + root_ + "/r/.git/packed-refs: " + kA + " refs/tags/b");
  for (const char* text : {"# pack-refs with: sorted\n", ""}) {
    Write("r/.git/packed-refs", text);
    EXPECT_EQ(ReferenceExists(*repo, "refs/tags/a").value_or(true), false) << text;
  }
}

TEST_F(RepositoryTest, PackedRefsLinesAsGitReadsThem) {
  MakeGitDir("r/.git");
  Result<Repo> repo = openRepoFromHere(root_ + "/r");
  ASSERT_TRUE(repo);
  const std::string a = kA, path = root_ + "/r/.git/packed-refs";
  const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF01";
  struct Row {
    const char* what;
    std::string text;
    std::string listed;  // the names listed, or the error
  };
  const Row rows[] = {
      {"header, records, peeled lines",
       "# pack-refs with: peeled fully-peeled sorted \n" + a + " refs/tags/a\n^" + a + "\n" + a +
           " refs/tags/b\n",
       "refs/tags/a refs/tags/b"},
      {"a tab between id and name", a + "\trefs/tags/a\n", "refs/tags/a"},
      {"an id in capitals", upper + " refs/tags/a\n", "refs/tags/a"},
      {"empty", "", ""},
      {"another header", "# made by hand\n", "unexpected line in %p: # made by hand"},
      {"a comment after the first line", a + " refs/tags/a\n# pack-refs with: x\n",
       "unexpected line in %p: # pack-refs with: x"},
      {"no id", "zzzz refs/tags/v9.0.0\n", "unexpected line in %p: zzzz refs/tags/v9.0.0"},
      {"an id of 39 digits", a.substr(1) + " refs/tags/a\n",
       "unexpected line in %p: " + a.substr(1) + " refs/tags/a"},
      {"no name", a + " \n", "unexpected line in %p: " + a + " "},
      {"another separator", a + "-refs/tags/a\n", "unexpected line in %p: " + a + "-refs/tags/a"},
      {"an empty line", a + " refs/tags/a\n\n", "unexpected line in %p: "},
      {"a peeled line first", "^" + a + "\n", "unexpected line in %p: ^" + a},
      {"a peeled line after the header", "# pack-refs with: peeled\n^" + a + "\n",
       "unexpected line in %p: ^" + a},
      {"two peeled lines", a + " refs/tags/a\n^" + a + "\n^" + a + "\n",
       "unexpected line in %p: ^" + a},
      {"a short peeled line", a + " refs/tags/a\n^" + a.substr(1) + "\n",
       "unexpected line in %p: ^" + a.substr(1)},
      {"the last line cut short", a + " refs/tags/a\n" + a + " refs/tags/b",
       "unterminated line in %p: " + a + " refs/tags/b"},
      {"a line of 80 bytes or more, named by its start", std::string(80, 'z') + "\n",
       "unexpected line in %p: " + std::string(75, 'z') + "..."},
      {"a line of 79 bytes, named whole", std::string(79, 'z') + "\n",
       "unexpected line in %p: " + std::string(79, 'z')}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Write("r/.git/packed-refs", row.text);
    std::string expected = row.listed;
    if (size_t at = expected.find("%p"); at != std::string::npos) expected.replace(at, 2, path);
    Result<std::vector<Reference>> refs = ListReferences(*repo);
    std::string listed;
    if (!refs) listed = refs.error().message();
    for (const Reference& ref : refs.value_or(std::vector<Reference>())) {
      listed += (listed.empty() ? "" : " ") + ref.name;
    }
    EXPECT_EQ(listed, expected);
  }
}

TEST_F(RepositoryTest, PackedIdsOfHexadecimalDigitsOnly) {
  MakeGitDir("r/.git");
  Result<Repo> repo = openRepoFromHere(root_ + "/r");
  ASSERT_TRUE(repo);
  const std::string digits = "0123456789abcdefABCDEF";
  // Every byte value in turn, at a place that moves through the id.
  for (int c = 1; c < 256; ++c) {
    if (c == '\n') continue;
    std::string id(kA);
    id[static_cast<size_t>(c) % 40] = static_cast<char>(c);
    Write("r/.git/packed-refs", id + " refs/tags/v1\n");
    bool hex = digits.find(static_cast<char>(c)) != std::string::npos;
    Result<std::vector<Reference>> refs = ListReferences(*repo);
    EXPECT_EQ(refs.has_value(), hex) << c;
  }
}

TEST_F(RepositoryTest, PackedLineLengthIsBounded) {
  MakeGitDir("r/.git");
  Result<Repo> repo = openRepoFromHere(root_ + "/r");
  ASSERT_TRUE(repo);
  const std::string path = root_ + "/r/.git/packed-refs";
  // A record of 1 MiB is read; one beyond 1 MiB and a bit is not held whole, in
  // a listing nor in the lookup of a sorted file.
  std::string name = "refs/tags/" + std::string((1 << 20) - 52, 'x');
  Write("r/.git/packed-refs", std::string(kA) + " " + name + "\n");
  Result<std::vector<Reference>> refs = ListReferences(*repo);
  ASSERT_TRUE(refs) << refs.error().message();
  EXPECT_EQ(refs->size(), 1u);
  std::string huge = std::string(kA) + " refs/tags/" + std::string(3 << 20, 'y');
  Write("r/.git/packed-refs", huge + "\n");
  EXPECT_EQ(ListReferences(*repo).error().message(),
            "unexpected line in " + path + ": " + huge.substr(0, 75) + "...");
  Write("r/.git/packed-refs", "# pack-refs with: peeled fully-peeled sorted \n" + huge + "\n");
  EXPECT_EQ(ReferenceExists(*repo, "refs/tags/a").error().message(),
            "unexpected line in " + path + ": " + std::string(75, 'y') + "...");
}

TEST_F(RepositoryTest, SymbolicReferencesLeadOnlyBelowRefs) {
  MakeGitDir("r/.git");
  Write("r/.git/refs/heads/main", std::string(kA) + "\n");
  // A file that must never be read as a reference.
  Write("r/.git/secret", std::string(kB) + "\n");
  Result<Repo> repo = openRepoFromHere(root_ + "/r");
  ASSERT_TRUE(repo);
  struct Row {
    std::string head;
    std::string result;  // the id, or the error
  };
  const Row rows[] = {
      {"ref: refs/heads/main", kA},
      {"ref:refs/heads/main", kA},
      {"ref: refs/heads/../../secret", "invalid reference HEAD: ref: refs/heads/../../secret"},
      {"ref: secret", "invalid reference HEAD: ref: secret"},
      {"ref: refs/heads/../main", "invalid reference HEAD: ref: refs/heads/../main"},
      {"ref: config", "invalid reference HEAD: ref: config"},
      {"ref: HEAD", "invalid reference HEAD: ref: HEAD"},
      {"ref: /etc/passwd", "invalid reference HEAD: ref: /etc/passwd"},
      {"ref: refs/", "invalid reference HEAD: ref: refs/"},
      {"ref: refs/heads/a..b", "invalid reference HEAD: ref: refs/heads/a..b"},
      {"ref: refs/heads/main.lock", "invalid reference HEAD: ref: refs/heads/main.lock"},
      {"ref: refs//heads/main", "invalid reference HEAD: ref: refs//heads/main"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.head);
    Write("r/.git/HEAD", row.head + "\n");
    Result<std::string> head = ResolveHead(*repo);
    EXPECT_EQ(head ? *head : head.error().message(), row.result);
  }
  // Every step of a chain is held to the rule.
  Write("r/.git/HEAD", "ref: refs/heads/main\n");
  Write("r/.git/refs/heads/main", "ref: refs/heads/../../config\n");
  EXPECT_EQ(ResolveHead(*repo).error().message(),
            "invalid reference refs/heads/main: ref: refs/heads/../../config");
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(RepositoryTest, CreateReferenceWritesANewLooseFile) {
  MakeGitDir("main/.git");
  Write("main/.git/worktrees/wt/HEAD", std::string(kB) + "\n");
  Write("main/.git/worktrees/wt/commondir", "../..\n");
  Write("wt/.git", "gitdir: ../main/.git/worktrees/wt\n");
  Result<Repo> repo = openRepoFromHere(root_ + "/wt");
  ASSERT_TRUE(repo);
  Result<void> made = CreateReference(*repo, "refs/tags/ci/v1.0.0", kA);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(ReadAll(root_ + "/main/.git/refs/tags/ci/v1.0.0"), std::string(kA) + "\n");
  EXPECT_FALSE(fs::exists(root_ + "/main/.git/refs/tags/ci/v1.0.0.lock"));
}

TEST_F(RepositoryTest, CreateReferenceNeverReplaces) {
  MakeGitDir("r/.git");
  Write("r/.git/refs/tags/loose", std::string(kA) + "\n");
  Write("r/.git/packed-refs", std::string(kA) + " refs/tags/packed\n");
  Result<Repo> repo = openRepoFromHere(root_ + "/r");
  ASSERT_TRUE(repo);
  for (const char* name : {"refs/tags/loose", "refs/tags/packed"}) {
    SCOPED_TRACE(name);
    Result<void> made = CreateReference(*repo, name, kB);
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().Is(ErrReferenceExists));
    EXPECT_FALSE(fs::exists(root_ + "/r/.git/" + name + ".lock"));
  }
  EXPECT_EQ(ReadAll(root_ + "/r/.git/refs/tags/loose"), std::string(kA) + "\n");
  EXPECT_FALSE(fs::exists(root_ + "/r/.git/refs/tags/packed"));
}

// Another process's lock on the same name is waited for, with the sleeps and the
// timeout given by the test: nothing waits out a real timer.
TEST_F(RepositoryTest, CreateReferenceWaitsForAnotherLock) {
  const std::string lock = root_ + "/r/.git/refs/tags/busy.lock";
  const std::string ref = root_ + "/r/.git/refs/tags/busy";
  struct Case {
    const char* what;
    long timeout;
    // What the other process does during the given sleep (counted from 1).
    std::function<void(int sleep)> other;
    std::vector<long> sleeps;
    const char* outcome;  // "created", "exists" or "locked"
  };
  const Case cases[] = {
      {"the lock stays", 100, [](int) {}, {1, 4, 9, 16, 25, 36, 9}, "locked"},
      {"no waiting at all", 0, [](int) {}, {}, "locked"},
      {"the lock goes away",
       100,
       [&](int n) {
         if (n == 3) fs::remove(lock);
       },
       {1, 4, 9},
       "created"},
      {"the other process makes the reference",
       100,
       [&](int n) {
         if (n == 2) {
           Write("r/.git/refs/tags/busy", std::string(kA) + "\n");
           fs::remove(lock);
         }
       },
       {1, 4},
       "exists"},
      {"the reference appears beside a lock that stays",
       100,
       [&](int n) {
         if (n == 1) Write("r/.git/refs/tags/busy", std::string(kA) + "\n");
       },
       {1, 4, 9, 16, 25, 36, 9},
       "exists"},
      {"no timeout: as long as the lock is there", -1,
       [&](int n) {
         if (n == 40) fs::remove(lock);
       },
       [] {
         std::vector<long> sleeps;
         for (long n = 1; n <= 40; ++n) sleeps.push_back(std::min(n * n, 1000L));
         return sleeps;
       }(),
       "created"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_ + "/r");
    MakeGitDir("r/.git");
    Write("r/.git/refs/tags/busy.lock", "");
    Result<Repo> repo = openRepoFromHere(root_ + "/r");
    ASSERT_TRUE(repo);
    std::vector<long> sleeps;
    LockWait wait;
    wait.timeout_ms = [&] { return Result<long>(c.timeout); };
    wait.sleep = [&](long ms) {
      sleeps.push_back(ms);
      c.other(static_cast<int>(sleeps.size()));
    };
    Result<void> made = CreateReference(*repo, "refs/tags/busy", kB, wait);
    EXPECT_EQ(sleeps, c.sleeps);
    std::string_view outcome = c.outcome;
    if (outcome == "created") {
      ASSERT_TRUE(made) << made.error().message();
      EXPECT_EQ(ReadAll(ref), std::string(kB) + "\n");
      EXPECT_FALSE(fs::exists(lock));
    } else if (outcome == "exists") {
      ASSERT_FALSE(made);
      EXPECT_TRUE(made.error().Is(ErrReferenceExists));
      EXPECT_EQ(ReadAll(ref), std::string(kA) + "\n");
    } else {
      ASSERT_FALSE(made);
      EXPECT_TRUE(made.error().Is(ErrReferenceLocked));
      EXPECT_EQ(made.error().message(), lock + " exists");
      // Another process's lock is left alone.
      EXPECT_EQ(ReadAll(lock), "");
      EXPECT_FALSE(fs::exists(ref));
    }
  }

  // The timeout is asked for only when a lock is found, and its failure is the
  // call's.
  fs::remove_all(root_ + "/r");
  MakeGitDir("r/.git");
  Result<Repo> repo = openRepoFromHere(root_ + "/r");
  ASSERT_TRUE(repo);
  int asked = 0;
  LockWait wait;
  wait.timeout_ms = [&] {
    ++asked;
    return Result<long>(std::unexpected(Error("exit status 128")));
  };
  ASSERT_TRUE(CreateReference(*repo, "refs/tags/free", kB, wait));
  EXPECT_EQ(asked, 0);
  Write("r/.git/refs/tags/busy.lock", "");
  Result<void> made = CreateReference(*repo, "refs/tags/busy", kB, wait);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "exit status 128");
  EXPECT_EQ(asked, 1);
}

// A lock waited for is, once ours, made as core.sharedRepository asks, and so is
// the reference it becomes.
TEST_F(RepositoryTest, CreateReferenceAfterWaitingTakesTheSharedMode) {
  MakeGitDir("r/.git");
  Write("r/.git/refs/tags/busy.lock", "");
  Result<Repo> repo = openRepoFromHere(root_ + "/r");
  ASSERT_TRUE(repo);
  repo->shared_repository = "0640";
  LockWait wait;
  wait.sleep = [&](long) { fs::remove(root_ + "/r/.git/refs/tags/busy.lock"); };
  Result<void> made = CreateReference(*repo, "refs/tags/busy", kB, wait);
  ASSERT_TRUE(made) << made.error().message();
  struct stat st;
  ASSERT_EQ(stat((root_ + "/r/.git/refs/tags/busy").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(fs::exists(root_ + "/r/.git/refs/tags/busy.lock"));
}

}  // namespace
}  // namespace tarnwick::git
