/*
 * Runs a recursion of known stack use through RunOnOwnStack and checks that its result, its
 * nesting, its failure to map and its overflow behave as declared. Deep does the recursion and
 * Expected computes the same sum with a loop, so a frame overwritten on the way down would show as
 * a wrong total.
 */
#include "sys/own_stack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tarnwick::sys {
namespace {

// Recurses `levels` times with a kilobyte of stack each; returns the sum of
// the levels so that nothing can be folded away.
[[gnu::noinline]] uint64_t Deep(int levels) {
  volatile char frame[1024];
  // The mask keeps the value within 0 to 127, so it reads back the same whether char is signed or
  // not.
  std::memset(const_cast<char*>(frame), levels & 0x7F, sizeof frame);
  if (levels == 0) return 0;
  return frame[levels % sizeof frame] + Deep(levels - 1);
}

uint64_t Expected(int levels) {
  uint64_t sum = 0;
  for (int i = 1; i <= levels; ++i) sum += i & 0x7F;
  return sum;
}

TEST(OwnStackTest, RunsTheCallOnAStackFarLargerThanTheThreads) {
  // 64 MiB of frames: eight times the usual main-thread stack.
  constexpr int kLevels = 64 * 1024;
  uint64_t sum = 0;
  // Allows 2 KiB a level, twice the array, for the rest of each frame, and 1024 spare levels: 130
  // MiB in all.
  Result<void> ran = RunOnOwnStack(size_t{kLevels + 1024} * 2048, [&] { sum = Deep(kLevels); });
  ASSERT_TRUE(ran.has_value()) << ran.error().message();
  EXPECT_EQ(sum, Expected(kLevels));
}

TEST(OwnStackTest, NestsAndRunsAgain) {
  int calls = 0;
  for (int round = 0; round < 3; ++round) {
    Result<void> ran = RunOnOwnStack(1 << 20, [&] {
      ++calls;
      Result<void> inner = RunOnOwnStack(1 << 20, [&] { calls += 10; });
      EXPECT_TRUE(inner.has_value());
    });
    ASSERT_TRUE(ran.has_value()) << ran.error().message();
  }
  EXPECT_EQ(calls, 33);
}

TEST(OwnStackTest, AStackThatCannotBeMadeIsAnErrorAndNoCall) {
  bool called = false;
  // Rounding this size up and adding the guard page does not wrap, so mmap itself gets the huge
  // request.
  Result<void> ran = RunOnOwnStack(SIZE_MAX / 2, [&] { called = true; });
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().message(), "stack: mmap: cannot allocate memory");
  EXPECT_FALSE(called);
}

TEST(OwnStackDeathTest, OutgrowingTheStackFaultsOnItsGuardPage) {
  EXPECT_DEATH(
      {
        uint64_t sum = 0;
        (void)RunOnOwnStack(64 * 1024, [&] { sum = Deep(1024); });
        std::printf("%llu\n", static_cast<unsigned long long>(sum));
      },
      "");
}

}  // namespace
}  // namespace tarnwick::sys
