#include "git/repository.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "git/testing/git_run.h"
#include "sys/testing/odd_files.h"
#include "sys/testing/scratch_dir.h"
#include "sys/trim.h"

namespace tarnwick::git {
namespace {

namespace fs = std::filesystem;

constexpr const char* kId = "1111111111111111111111111111111111111111";

// Hand-made repository layouts in a scratch directory, with no discovery
// variable set unless a test sets one.
class RepositoryTest : public ::testing::Test {
 public:
  void Write(const std::string& rel, const std::string& content) {
    fs::path path = fs::path(root_) / rel;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
  }

  // A git directory at `rel` that git accepts, HEAD naming refs/heads/main.
  void MakeGitDir(const std::string& rel, const std::string& head = "ref: refs/heads/main\n") {
    Write(rel + "/HEAD", head);
    fs::create_directories(fs::path(root_) / rel / "objects");
    fs::create_directories(fs::path(root_) / rel / "refs" / "tags");
  }

  // A repository main/.git and its linked worktree wt, whose git directory
  // main/.git/worktrees/wt names main/.git as its common directory.
  void MakeLinkedWorktree() {
    MakeGitDir("main/.git");
    Write("main/.git/worktrees/wt/HEAD", std::string(kId) + "\n");
    Write("main/.git/worktrees/wt/commondir", "../..\n");
    Write("wt/.git", "gitdir: " + root_ + "/main/.git/worktrees/wt\n");
  }

  // The git directory found from `rel`, its real path, or the error.
  std::string Found(const std::string& rel) {
    Result<Repo> repo = openRepoFromHere(fs::weakly_canonical(root_ + "/" + rel).string());
    if (!repo) return "error: " + repo.error().message();
    return fs::canonical(repo->git_dir).string();
  }

  // The git directory git finds from `rel`, or "error: " and its message.
  std::string GitFound(const std::string& rel) {
    GitRun run = RunRealGit(root_ + "/" + rel, {"rev-parse", "--absolute-git-dir"});
    if (!run.ok) return "error: " + std::string(sys::TrimAsciiSpace(run.err));
    return fs::canonical(std::string(sys::TrimAsciiSpace(run.out))).string();
  }

  // Our search from `from` ends at `found` (relative to the scratch directory,
  // or "error: " and our message), and git's own search ends at the same git
  // directory, or refuses too.
  void ExpectFoundAsGitDoes(const std::string& from, const std::string& found) {
    std::string expected =
        found.starts_with("error: ") ? found : fs::canonical(root_ + "/" + found).string();
    EXPECT_EQ(Found(from), expected);
    std::string git = GitFound(from);
    if (expected.starts_with("error: ")) {
      EXPECT_TRUE(git.starts_with("error: ")) << git;
    } else {
      EXPECT_EQ(git, expected);
    }
  }

  sys::ScratchDir scratch_{"tarnwick-repo"};
  const std::string root_ = fs::canonical(scratch_.path()).string();
  // Discovery must not stop at the scratch directory's parents for want of
  // permission, nor find a repository there; none of these leaks in.
  ScopedEnv git_dir_{"GIT_DIR", std::nullopt};
  ScopedEnv work_tree_{"GIT_WORK_TREE", std::nullopt};
  ScopedEnv ceiling_{"GIT_CEILING_DIRECTORIES", std::nullopt};
  ScopedEnv across_{"GIT_DISCOVERY_ACROSS_FILESYSTEM", std::nullopt};
  ScopedEnv common_{"GIT_COMMON_DIR", std::nullopt};
  ScopedEnv objects_{"GIT_OBJECT_DIRECTORY", std::nullopt};
};

// Each layout, the directory searched from, and where our search and git's own
// end: the same git directory, or our error beside git's refusal.
TEST_F(RepositoryTest, LayoutsAsGitFindsThem) {
  struct Row {
    const char* what;
    std::function<void(RepositoryTest&)> make;
    std::string from;
    std::string found;  // relative to the scratch directory, or "error: ..."
  };
  auto make_top = [](RepositoryTest& t) { t.MakeGitDir("w/.git"); };
  // w/.git, and below it w/a/.git whose HEAD holds `head`.
  auto nested_head = [&](std::string head) {
    return [=](RepositoryTest& t) {
      make_top(t);
      t.MakeGitDir("w/a/.git", head);
    };
  };
  // A git directory at `git_dir` and a ".git" file at `at` holding `content`.
  auto git_file = [](std::string git_dir, std::string at, std::string content) {
    return [=](RepositoryTest& t) {
      t.MakeGitDir(git_dir);
      t.Write(at, content);
    };
  };
  const Row rows[] = {
      {"nearest .git upward", make_top, "w/a/b/c", "w/.git"},
      {"an empty .git directory is passed over",
       [&](RepositoryTest& t) {
         make_top(t);
         fs::create_directories(t.root_ + "/w/a/.git");
       },
       "w/a", "w/.git"},
      {"a .git directory without objects is passed over",
       [&](RepositoryTest& t) {
         make_top(t);
         t.Write("w/a/.git/HEAD", "ref: refs/heads/main\n");
         fs::create_directories(t.root_ + "/w/a/.git/refs");
       },
       "w/a", "w/.git"},
      {"HEAD with a leading blank is no HEAD", nested_head(std::string(" ") + kId + "\n"), "w/a",
       "w/.git"},
      {"HEAD naming something outside refs/ is no HEAD", nested_head("ref: config\n"), "w/a",
       "w/.git"},
      {"HEAD of 40 digits and more", nested_head(std::string(kId) + "xyz\nsecond\n"), "w/a",
       "w/a/.git"},
      {"HEAD a link into refs/",
       [&](RepositoryTest& t) {
         make_top(t);
         t.MakeGitDir("w/a/.git");
         fs::remove(t.root_ + "/w/a/.git/HEAD");
         fs::create_symlink("refs/heads/main", t.root_ + "/w/a/.git/HEAD");
       },
       "w/a", "w/a/.git"},
      {"gitdir file, relative",
       git_file("outer/.git/modules/sub", "outer/sub/.git", "gitdir: ../.git/modules/sub\r\n\n"),
       "outer/sub", "outer/.git/modules/sub"},
      {"gitdir file, absolute",
       [](RepositoryTest& t) {
         t.MakeGitDir("g");
         t.Write("other/.git", "gitdir: " + t.root_ + "/g\n");
       },
       "other", "g"},
      {"gitdir file with two blanks",
       git_file("outer/.git", "outer/sub/.git", "gitdir:  ../.git\n"), "outer/sub",
       "error: repository does not exist"},
      {"gitdir file of two lines",
       git_file("outer/.git", "outer/sub/.git", "gitdir: ../.git\nsecond\n"), "outer/sub",
       "error: repository does not exist"},
      {"gitdir file naming nothing",
       git_file("outer/.git", "outer/sub/.git", "gitdir: ../missing\n"), "outer/sub",
       "error: repository does not exist"},
      {"file without the prefix, a good repository above",
       git_file("outer/.git", "outer/sub/.git", "gitdir:../.git\n"), "outer/sub",
       "error: .git file has no gitdir:  prefix"},
      {"bare repository inside a work tree",
       [](RepositoryTest& t) {
         t.MakeGitDir("w/.git");
         t.MakeGitDir("w/inner.git");
         fs::create_directories(t.root_ + "/w/inner.git/refs/tags/sub");
       },
       "w/inner.git/refs/tags/sub", "w/inner.git"},
      {"inside a git directory", [](RepositoryTest& t) { t.MakeGitDir("w/.git"); },
       "w/.git/refs/tags", "w/.git"},
      {"linked worktree", [](RepositoryTest& t) { t.MakeLinkedWorktree(); }, "wt",
       "main/.git/worktrees/wt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(root_);
    fs::create_directories(root_);
    row.make(*this);
    fs::create_directories(root_ + "/" + row.from);
    ExpectFoundAsGitDoes(row.from, row.found);
  }
}

TEST_F(RepositoryTest, LinkedWorktreeReadsTheCommonDirectory) {
  MakeLinkedWorktree();
  Result<Repo> repo = openRepoFromHere(root_ + "/wt");
  ASSERT_TRUE(repo) << repo.error().message();
  EXPECT_EQ(repo->git_dir, root_ + "/main/.git/worktrees/wt");
  EXPECT_EQ(repo->common_dir, root_ + "/main/.git");
}

TEST_F(RepositoryTest, VariablesAsGitReadsThem) {
  MakeGitDir("w/.git");
  MakeGitDir("w/sub/.git");
  MakeGitDir("other/.git");
  fs::create_directories(root_ + "/w/sub/a/b");
  Write("gitfile", "gitdir: other/.git\n");
  struct Row {
    const char* variable;
    std::string value;
    std::string from;
    std::string found;
  };
  const Row rows[] = {
      {"GIT_DIR", root_ + "/other/.git", "w/sub/a", "other/.git"},
      {"GIT_DIR", "../../../other/.git", "w/sub/a", "other/.git"},
      {"GIT_DIR", root_ + "/gitfile", "w", "other/.git"},
      {"GIT_DIR", root_ + "/nothing", "w", "error: repository does not exist"},
      {"GIT_DIR", root_ + "/w", "w", "error: repository does not exist"},
      {"GIT_WORK_TREE", root_ + "/other", "w/sub/a", "w/sub/.git"},
      {"GIT_CEILING_DIRECTORIES", root_ + "/w/sub", "w/sub/a/b",
       "error: repository does not exist"},
      {"GIT_CEILING_DIRECTORIES", root_ + "/w/sub", "w/sub", "w/sub/.git"},
      {"GIT_CEILING_DIRECTORIES", root_ + "/w", "w/sub/a/b", "w/sub/.git"},
      {"GIT_CEILING_DIRECTORIES", "relative:" + root_ + "/w/sub/a", "w/sub/a/b",
       "error: repository does not exist"},
      {"GIT_CEILING_DIRECTORIES", root_ + "/w/sub/a/", "w/sub/a/b",
       "error: repository does not exist"},
      // After an empty entry, entries are taken as they are written, not resolved.
      {"GIT_CEILING_DIRECTORIES", ":" + root_ + "/w/sub/a/", "w/sub/a/b",
       "error: repository does not exist"},
      {"GIT_CEILING_DIRECTORIES", ":" + root_ + "/w/sub/./a", "w/sub/a/b", "w/sub/.git"},
      {"GIT_CEILING_DIRECTORIES", "/", "w/sub/a/b", "w/sub/.git"},
      {"GIT_CEILING_DIRECTORIES", "/", "", "error: repository does not exist"},
      {"GIT_DISCOVERY_ACROSS_FILESYSTEM", "yes", "w/sub/a", "w/sub/.git"},
      {"GIT_DISCOVERY_ACROSS_FILESYSTEM", "perhaps", "w/sub/a",
       "error: bad boolean config value 'perhaps' for 'GIT_DISCOVERY_ACROSS_FILESYSTEM'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.variable) + "=" + row.value);
    ScopedEnv set(row.variable, row.value);
    ExpectFoundAsGitDoes(row.from, row.found);
  }
}

TEST_F(RepositoryTest, NoRepositoryUpToTheRoot) {
  // /tmp itself is not inside a repository on any machine this runs on.
  EXPECT_EQ(Found(""), "error: repository does not exist");
}

TEST_F(RepositoryTest, DotGitOfAnotherTypeIsPassedOver) {
  sys::Deadline deadline(20);
  MakeGitDir("w/.git");
  const std::string a = root_ + "/w/a";
  // Each kind of entry in turn: none of them names a repository, so the walk goes
  // on to w/.git as if the entry were missing.
  struct Row {
    const char* kind;
    void (*make)(const std::string& path);
  };
  const Row rows[] = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
      {"socket", [](const std::string& p) { sys::MakeSocket(p); }},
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
    EXPECT_EQ(Found("w/a/b"), root_ + "/w/.git");
  }
}

TEST_F(RepositoryTest, NothingInTheRepositoryIsWaitedOn) {
  sys::Deadline deadline(20);
  struct Row {
    const char* what;
    std::string fifo;      // made a FIFO, relative to the scratch directory
    std::string dot_git;   // the content of r/.git, or empty for a directory
    std::string expected;  // the error, "%s" standing for the scratch directory
  };
  const Row rows[] = {
      {"gitdir naming a fifo", "g/fifo", "gitdir: ../g/fifo\n", "repository does not exist"},
      {"HEAD", "r/.git/HEAD", "", "repository does not exist"},
      {"commondir", "r/.git/commondir", "", "read %s/r/.git/commondir: not a regular file"},
      {"config", "r/.git/config", "", "read %s/r/.git/config: not a regular file"},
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
    EXPECT_EQ(Found("r"), "error: " + expected);
  }
}

TEST_F(RepositoryTest, DotGitFileIsReadWithABound) {
  MakeGitDir("outer/.git/modules/sub");
  // The largest .git file still read.
  std::string line = "gitdir: ../.git/modules/sub";
  Write("outer/sub/.git", line + std::string(64 * 1024 - line.size(), '\n'));
  EXPECT_EQ(Found("outer/sub"), root_ + "/outer/.git/modules/sub");
  Write("outer/sub/.git", line + std::string(64 * 1024 - line.size() + 1, '\n'));
  EXPECT_EQ(Found("outer/sub"),
            "error: read " + root_ + "/outer/sub/.git: file too large (more than 65536 bytes)");
}

TEST_F(RepositoryTest, Sha256Format) {
  MakeGitDir("r/.git");
  Write("r/.git/config",
        "[core]\n\trepositoryformatversion = 1\n[extensions]\n\tobjectformat = sha256\n");
  Result<Repo> repo = openRepoFromHere(root_ + "/r");
  ASSERT_TRUE(repo) << repo.error().message();
  EXPECT_EQ(repo->hex_size, 64u);
}

}  // namespace
}  // namespace tarnwick::git
