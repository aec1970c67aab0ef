#include "sys/remove_on_signal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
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

// A work directory goes with the files directly in it (many, so that listing
// them takes more than one read), also when the file-creation mask left it
// closed to its owner; a directory below it, and what lies there, stay.
TEST(RemoveOnSignalTest, AFlatDirectoryGoesWithItsFiles) {
  ScratchDir dir("tarnwick-signal");
  for (mode_t mode : {0700, 0000}) {
    SCOPED_TRACE(mode);
    const std::string work = dir.path() + "/tarnwick-update-1";
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    for (int i = 0; i < 300; ++i) {
      std::ofstream(work + "/file-with-a-long-name-" + std::to_string(i)) << "x";
    }
    int status = InChild([&] {
      RemoveOnSignal guard(work, RemoveOnSignal::Kind::kFlatDirectory);
      chmod(work.c_str(), mode);
      raise(SIGINT);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_FALSE(Exists(work));
  }
  const std::string work = dir.path() + "/tarnwick-update-2";
  ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((work + "/below").c_str(), 0700), 0);
  std::ofstream(work + "/below/kept") << "x";
  std::ofstream(work + "/archive") << "x";
  int status = InChild([&] {
    RemoveOnSignal guard(work, RemoveOnSignal::Kind::kFlatDirectory);
    raise(SIGTERM);
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_FALSE(Exists(work + "/archive"));
  EXPECT_TRUE(Exists(work + "/below/kept"));
}

// SignalBlock holds the signals back until it goes; the registered file is
// removed then, not before.
TEST(RemoveOnSignalTest, HeldBackSignalsComeWhenTheBlockGoes) {
  ScratchDir dir("tarnwick-signal");
  const std::string temp = dir.path() + "/temp", marker = dir.path() + "/reached";
  std::ofstream(temp) << "x";
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1}) {
    SCOPED_TRACE(strsignal(signal_number));
    int status = InChild([&] {
      RemoveOnSignal guard(temp);
      {
        SignalBlock hold;
        raise(signal_number);
        std::ofstream(marker) << "the block held";
      }
      _exit(9);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_TRUE(Exists(marker));
    unlink(marker.c_str());
  }
  EXPECT_FALSE(Exists(temp));
}

}  // namespace
}  // namespace tarnwick::sys
