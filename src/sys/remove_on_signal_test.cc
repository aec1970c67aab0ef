#include "sys/remove_on_signal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "sys/testing/scratch_dir.h"

namespace tarnwick::sys {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Runs `body` in a child process and returns its wait status.
int InChild(const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit no_core = {0, 0};  // SIGQUIT's default action dumps core
    setrlimit(RLIMIT_CORE, &no_core);
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(RemoveOnSignalTest, EachSignalRemovesTheRegisteredFilesAndEndsTheProcess) {
  ScratchDir dir("tarnwick-signal");
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal_number));
    const std::string lock = dir.path() + "/ref.lock", temp = dir.path() + "/tmp_obj_1",
                      kept = dir.path() + "/kept";
    for (const std::string& path : {lock, temp, kept}) std::ofstream(path) << "x";
    int status = InChild([&] {
      RemoveOnSignal lock_guard(lock);
      { RemoveOnSignal released(kept); }  // no longer named when the signal comes
      RemoveOnSignal temp_guard(temp);
      raise(signal_number);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_FALSE(Exists(lock));
    EXPECT_FALSE(Exists(temp));
    EXPECT_TRUE(Exists(kept));
    unlink(kept.c_str());
  }
}

TEST(RemoveOnSignalTest, AnIgnoredSignalStaysIgnored) {
  ScratchDir dir("tarnwick-signal");
  const std::string lock = dir.path() + "/ref.lock";
  std::ofstream(lock) << "x";
  int status = InChild([&] {
    signal(SIGHUP, SIG_IGN);
    RemoveOnSignal guard(lock);
    raise(SIGHUP);
    _exit(7);
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_TRUE(Exists(lock));
}

}  // namespace
}  // namespace tarnwick::sys
