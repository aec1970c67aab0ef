#include "sys/subprocess.h"

#include <gtest/gtest.h>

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

TEST(RunProcess, ArgumentsAreNotShellText) {
  Result<std::string> out = RunChecked({"printf", "%s", "$(echo no); rm -rf /"}, Capture());
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "$(echo no); rm -rf /");
}

}  // namespace
}  // namespace tarnwick::sys
