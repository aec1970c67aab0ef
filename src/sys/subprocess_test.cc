#include "sys/subprocess.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "sys/testing/scratch_dir.h"

namespace tarnwick::sys {
namespace {

SpawnOptions Capture() {
  SpawnOptions options;
  options.capture_stdout = true;
  return options;
}

TEST(RunProcess, CapturesOutputAndStatus) {
  Result<ProcessResult> run = RunProcess({"sh", "-c", "printf 'a b'; exit 3"}, Capture());
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->stdout_text, "a b");
  EXPECT_EQ(run->exit_status, 3);
  EXPECT_EQ(run->Describe(), "exit status 3");
}

TEST(RunProcess, StdinIsTheNullDevice) {
  Result<std::string> out = RunChecked({"sh", "-c", "cat; echo done"}, Capture());
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "done\n");
}

TEST(RunProcess, StdinTextAndBothOutputsCaptured) {
  SpawnOptions options = Capture();
  options.capture_stderr = true;
  // More than a pipe holds on every stream, the error stream written first, so
  // that reading the streams one after the other would never end.
  std::string input(300 * 1024, 'x');
  options.stdin_text = input + "\n";
  Result<ProcessResult> run = RunProcess(
      {"sh", "-c", "head -c 200000 /dev/zero | tr '\\0' e >&2; wc -c; echo last >&2; exit 4"},
      options);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->exit_status, 4);
  EXPECT_EQ(run->stdout_text, std::to_string(input.size() + 1) + "\n");
  // The first bytes of the error stream are kept, the rest read and dropped.
  EXPECT_EQ(run->stderr_text, std::string(kMaxCapturedStderr, 'e'));
}

TEST(RunProcess, StdinTextLeftUnread) {
  SpawnOptions options = Capture();
  options.stdin_text = std::string(1 << 20, 'x');
  Result<std::string> out = RunChecked({"sh", "-c", "echo ignored"}, options);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, "ignored\n");
}

TEST(RunProcess, SignalIsNamed) {
  Result<std::string> out = RunChecked({"sh", "-c", "kill -KILL $$"}, Capture());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "signal: killed");
}

TEST(RunProcess, MissingProgram) {
  Result<ProcessResult> run = RunProcess({"no-such-program-xyz"}, Capture());
  ASSERT_FALSE(run);
  EXPECT_TRUE(IsNotFound(run.error()));
  EXPECT_EQ(run.error().message(),
            "exec: \"no-such-program-xyz\": executable file not found in $PATH");
}

// A program of the same name in the working directory, in a relative directory
// and in an absolute one; each prints where it lies and leaves a marker.
class PathSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    if (const char* path = getenv("PATH")) old_path_ = path;
    Program(".", "cwd");
    Program("rel", "rel");
    Program("abs", "abs");
    std::filesystem::current_path(root_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    if (old_path_) {
      setenv("PATH", old_path_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }

  void Program(const std::string& dir, const std::string& where) {
    std::filesystem::create_directories(root_ + "/" + dir);
    std::string path = root_ + "/" + dir + "/tw-probe";
    std::ofstream(path) << "#!/bin/sh\necho ran > " << root_ << "/ran-" << where << "\necho "
                        << where << "\n";
    chmod(path.c_str(), 0755);
  }

  ScratchDir scratch_{"tarnwick-path"};
  const std::string root_ = scratch_.path();
  std::filesystem::path old_cwd_;
  std::optional<std::string> old_path_;
};

TEST_F(PathSearchTest, OnlyAbsoluteEntriesAreSearched) {
  const std::string abs = root_ + "/abs";
  struct Row {
    std::optional<std::string> path;  // nullopt: unset
    const char* found;                // the program that runs, or null
  };
  const Row rows[] = {
      {std::nullopt, nullptr},             // unset
      {"", nullptr},                       // empty
      {":", nullptr},                      // two empty entries
      {".", nullptr},                      // the working directory by name
      {"./", nullptr},                     // the same with a slash
      {"rel", nullptr},                    // a relative directory
      {"./rel", nullptr},                  // the same, spelt from "."
      {"rel:.:", nullptr},                 // relative and empty entries only
      {":" + abs, "abs"},                  // an absolute entry after an empty one
      {abs + ":", "abs"},                  // and before one
      {".:rel:" + abs, "abs"},             // relative entries before it are passed over
      {root_ + "/missing:" + abs, "abs"},  // so is a missing directory
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path ? "PATH=" + *row.path : "PATH unset");
    if (row.path) {
      setenv("PATH", row.path->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
    Result<ProcessResult> run = RunProcess({"tw-probe"}, Capture());
    if (row.found == nullptr) {
      ASSERT_FALSE(run);
      EXPECT_TRUE(IsNotFound(run.error()));
      EXPECT_EQ(run.error().message(), "exec: \"tw-probe\": executable file not found in $PATH");
    } else {
      ASSERT_TRUE(run) << run.error().message();
      EXPECT_EQ(run->stdout_text, std::string(row.found) + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists(root_ + "/ran-cwd"));
    EXPECT_FALSE(std::filesystem::exists(root_ + "/ran-rel"));
  }
}

TEST(RunProcess, ArgumentsAreNotShellText) {
  Result<std::string> out = RunChecked({"printf", "%s", "$(echo no); rm -rf /"}, Capture());
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "$(echo no); rm -rf /");
}

TEST(RunProcess, AProgramThatCannotStartIsNamedWithTheLowerCaseReason) {
  Result<ProcessResult> run = RunProcess({"/nonexistent-dir/tw-probe"}, Capture());
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message(),
            "fork/exec /nonexistent-dir/tw-probe: no such file or directory");
}

}  // namespace
}  // namespace tarnwick::sys
