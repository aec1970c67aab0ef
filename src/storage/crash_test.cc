// A writer killed with SIGKILL at random moments loses no committed write, and
// the next open succeeds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "storage/disk_storage.h"

namespace tarnwick::storage {
namespace {

constexpr int kWrites = 1000;

std::string Key(int i) { return "key-" + std::to_string(i); }
std::string Value(int i) { return std::string(100 + i % 50, static_cast<char>('a' + i % 26)); }

// Child: writes kWrites pairs, reporting each index on `report_fd` once its Set
// has returned (that is, once it is committed).
[[noreturn]] void Writer(const std::string& path, int report_fd) {
  auto store = NewDiskStorage(path);
  if (!store) _exit(2);
  for (int i = 0; i < kWrites; ++i) {
    if (!(*store)->Set(Key(i), Value(i))) _exit(3);
    if (write(report_fd, &i, sizeof i) != sizeof i) _exit(4);
  }
  _exit(0);
}

TEST(StoreCrash, KilledWriterLosesNoCommittedWrite) {
  char tmpl[] = "/tmp/tarnwick-crash-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/tarnwick_db";
  std::mt19937 random(std::random_device{}());

  for (int round = 0; round < 50; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      Writer(path, fds[1]);
    }
    close(fds[1]);
    // Kill after a random number of acknowledged writes (0: possibly mid-open).
    const int kill_after = std::uniform_int_distribution<int>(0, kWrites - 1)(random);
    int last_committed = -1;
    int index;
    while (last_committed + 1 < kill_after && read(fds[0], &index, sizeof index) == sizeof index) {
      last_committed = index;
    }
    kill(child, SIGKILL);
    while (read(fds[0], &index, sizeof index) == sizeof index) last_committed = index;
    close(fds[0]);
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    auto store = NewDiskStorage(path);
    ASSERT_TRUE(store) << "round " << round << ": " << store.error().message();
    for (int i = 0; i <= last_committed; ++i) {
      Result<std::string> got = (*store)->Get(Key(i));
      ASSERT_TRUE(got) << "round " << round << " lost key " << i;
      ASSERT_EQ(*got, Value(i));
    }
    (*store)->Close();
  }
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace tarnwick::storage
