// The clocks, the suspend detection by clock comparison and the network watch's signal handling.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <memory>

#include "fake_clock.hpp"
#include "seams/clock.hpp"
#include "seams/network_watch.hpp"
#include "seams/suspend_watch.hpp"

namespace nimbet::seams {
namespace {

using testing::FakeClock;

// A tick compares how far each clock moved since the previous one and reports a suspend when boot
// time gained at least 5 s on monotonic time. For the first case boot moves 70 s and monotonic 10
// s, a gap of 60 s. A late tick moves both by 45 s, leaving no gap.
TEST(SuspendWatch, GapBetweenBootAndMonotonicAdvanceDecides) {
  struct Case {
    const char* what;
    std::uint64_t awake;   // both clocks
    std::uint64_t asleep;  // boot clock only
    bool detected;
  } cases[] = {
      {"a 60 s suspend between two ticks", 10, 60, true},
      {"a 4 s suspend", 10, 4, false},
      {"a suspend of exactly the threshold", 10, 5, true},
      {"a tick delayed by a busy main loop", 45, 0, false},
      {"an ordinary tick", 10, 0, false},
  };
  for (const Case& c : cases) {
    auto clock = std::make_shared<FakeClock>();
    SuspendWatch watch(clock);
    clock->run(c.awake);
    clock->sleep(c.asleep);
    EXPECT_EQ(watch.tick(), c.detected) << c.what;
    // Each tick takes a new baseline, so a suspend is reported once and not again.
    clock->run(10);
    EXPECT_FALSE(watch.tick()) << c.what << ": the next ordinary tick";
  }
}

// An advance below zero counts as zero. At the second tick a signed difference would give a gap of
// 103 s and a false suspend; at the last, boot's 6 s against zero passes the threshold.
TEST(SuspendWatch, ClocksGoingBackwardsCountAsNoAdvance) {
  auto clock = std::make_shared<FakeClock>();
  SuspendWatch watch(clock);
  clock->reading.boot.secs -= 100;
  EXPECT_FALSE(watch.tick());
  clock->reading.monotonic.secs -= 100;
  clock->reading.boot.secs += 3;
  EXPECT_FALSE(watch.tick());  // the monotonic clock went back: boot's 3 s are no 5 s gap
  clock->reading.monotonic.secs -= 50;
  clock->reading.boot.secs += 6;
  EXPECT_TRUE(watch.tick());
}

// The first case borrows a second: 100 ns less 200 ns leaves 999,999,900 ns and 1 s of the 2.
TEST(Clock, DurationsSubtractWithoutGoingNegative) {
  EXPECT_EQ(saturating_sub({5, 100}, {3, 200}), (ClockDuration{1, 999'999'900}));
  EXPECT_EQ(saturating_sub({3, 200}, {5, 100}), ClockDuration{});
  EXPECT_EQ(saturating_sub({5, 100}, {5, 100}), ClockDuration{});
}

TEST(Clock, SystemClockReadsBothClocksAndTheLocalTime) {
  SystemClock clock;
  ClockReading a = clock.now();
  ClockReading b = clock.now();
  EXPECT_GE(b.monotonic, a.monotonic);
  EXPECT_GE(b.boot, a.boot);
  // Boot time also counts suspended time, so it can't be behind monotonic time.
  EXPECT_GE(a.boot, a.monotonic);
  EXPECT_LT(a.monotonic.nanos, 1'000'000'000u);
  DateTime local = clock.now_local();
  ASSERT_TRUE(local);
  EXPECT_GT(g_date_time_to_unix(local.get()), 0);
}

TEST(Clock, LocalTimeFallsBackToTheEpoch) {
  DateTime t = local_or_epoch(nullptr);
  ASSERT_TRUE(t);
  EXPECT_EQ(g_date_time_to_unix(t.get()), 0);
}

// Signal handlers run inside the emit call, so the count is right without pumping. Three available
// emissions in a row count three times, with no change to unavailable needed between them.
TEST(NetworkWatch, CallsBackOnceForEveryAvailableEmission) {
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  auto calls = std::make_shared<int>(0);
  NetworkWatch::start(monitor, [calls] { ++*calls; });
  g_signal_emit_by_name(monitor, "network-changed", FALSE);
  EXPECT_EQ(*calls, 0);
  for (int i = 0; i < 3; ++i) g_signal_emit_by_name(monitor, "network-changed", TRUE);
  EXPECT_EQ(*calls, 3);
}

}  // namespace
}  // namespace nimbet::seams
