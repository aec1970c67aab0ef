// A writer killed with SIGKILL at random moments loses no committed write, and
// the next open succeeds.
//
// The kill points come from one seed, printed at the start and in every failure,
// so a failing run can be replayed. Environment:
//   TARNWICK_CRASH_SEED    the seed, 0 to 4294967295 (default kDefaultSeed)
//   TARNWICK_CRASH_ROUNDS  the number of kill rounds, 1 to kMaxRounds
//                          (default kDefaultRounds; CTest's storage_crash_test_full
//                          runs 50)
// With the same seed every round kills after the same number of acknowledged
// writes; where exactly the kill lands within the writes still in flight is up
// to the scheduler.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "storage/disk_storage.h"
#include "sys/quote.h"
#include "sys/testing/scratch_dir.h"

namespace tarnwick::storage {
namespace {

constexpr int kWrites = 1000;
constexpr std::uint32_t kDefaultSeed = 20240611;
constexpr std::uint32_t kDefaultRounds = 3;
constexpr std::uint32_t kMaxRounds = 100000;

std::string Key(int i) { return "key-" + std::to_string(i); }
std::string Value(int i) { return std::string(100 + i % 50, static_cast<char>('a' + i % 26)); }

// The decimal number in environment variable `name`, from `min` to `max`;
// `fallback` when the variable is unset.
Result<std::uint32_t> EnvNumber(const char* name, std::uint32_t fallback, std::uint32_t min,
                                std::uint32_t max) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  const std::string_view digits(text);
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value < min ||
      value > max) {
    return Fail(std::string(name) + " must be a number from " + std::to_string(min) + " to " +
                std::to_string(max) + ", not " + sys::Quote(digits));
  }
  return value;
}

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
  const Result<std::uint32_t> seed = EnvNumber("TARNWICK_CRASH_SEED", kDefaultSeed, 0, UINT32_MAX);
  ASSERT_TRUE(seed) << seed.error().message();
  const Result<std::uint32_t> rounds =
      EnvNumber("TARNWICK_CRASH_ROUNDS", kDefaultRounds, 1, kMaxRounds);
  ASSERT_TRUE(rounds) << rounds.error().message();
  std::printf("crash test: seed %u, %u rounds\n", *seed, *rounds);
  std::fflush(stdout);

  const sys::ScratchDir scratch("tarnwick-crash");
  const std::string path = scratch.Path("tarnwick_db");
  // mt19937's own output is fixed by the standard, unlike what the distributions
  // make of it, so a seed gives the same kill points with any standard library;
  // the slight bias of the remainder below does not matter here.
  std::mt19937 random(*seed);

  for (std::uint32_t round = 0; round < *rounds; ++round) {
    // Kill after a number of acknowledged writes (0: possibly mid-open).
    const int kill_after = static_cast<int>(random() % kWrites);
    SCOPED_TRACE("seed " + std::to_string(*seed) + ", round " + std::to_string(round) +
                 ", kill after " + std::to_string(kill_after) +
                 " writes; replay with TARNWICK_CRASH_SEED=" + std::to_string(*seed) +
                 " TARNWICK_CRASH_ROUNDS=" + std::to_string(round + 1));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      Writer(path, fds[1]);
    }
    close(fds[1]);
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
    ASSERT_TRUE(store) << store.error().message();
    for (int i = 0; i <= last_committed; ++i) {
      Result<std::string> got = (*store)->Get(Key(i));
      ASSERT_TRUE(got) << "lost key " << i << ": " << got.error().message();
      ASSERT_EQ(*got, Value(i));
    }
    (*store)->Close();
  }
}

}  // namespace
}  // namespace tarnwick::storage
