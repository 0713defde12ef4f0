/*
 * Checks backoff_wait on virtual time: how long a wait lasts, how the delay grows, and what
 * marking the DirtyFlag does. The fixture shares one Backoff between waits, so each wait starts
 * from the delay the last one left.
 */
#include <gtest/gtest.h>

#include <memory>

#include "fixed_random.hpp"
#include "nimbet/backoff.hpp"
#include "test_loop.hpp"

namespace nimbet {
namespace {

struct BackoffFixture : ::testing::Test {
  testing::TestLoop loop;
  DirtyFlag flag;
  testing::FirstRandom rng;
  Backoff backoff;

  std::shared_ptr<std::optional<Unit>> start() {
    return loop.start(backoff_wait(*loop.timer, flag, backoff, rng));
  }
  // Runs one wait to its end without a nudge and returns how long it took.
  std::uint64_t timed_wait() {
    auto before = loop.timer->now();
    auto done = start();
    // The task must run once to arm its sleep; before that due_times() is empty.
    loop.run();
    auto due = loop.timer->due_times();
    EXPECT_EQ(due.size(), 1u);
    loop.advance(due.at(0) - loop.timer->now());
    EXPECT_TRUE(*done);
    return loop.timer->now() - before;
  }
};

TEST_F(BackoffFixture, WaitLengths) {
  // The wait is the delay times 0.5 plus the jitter in millionths, rounded down: 30000 with 333333
  // gives 24999. The cap limits the delay, not the wait, hence 45000.
  struct Case {
    std::uint64_t delay, jitter, wait;
  } cases[] = {
      {500, 0, 250}, {500, 1000000, 750}, {500, 500000, 500}, {30000, 333333, 24999}, {30000, 1000000, 45000},
  };
  for (const auto& c : cases) {
    backoff = Backoff{c.delay, c.jitter};
    EXPECT_EQ(backoff_wait_ms(backoff), c.wait);
    EXPECT_EQ(timed_wait(), c.wait);
  }
  // Both values fit the seed taken as unsigned 64 bits modulo 1000001: 2^64 - 1 leaves 924632.
  EXPECT_EQ(jitter_ppm_from_seed(-1), 924632u);
  EXPECT_EQ(jitter_ppm_from_seed(1000001), 0u);
}

TEST_F(BackoffFixture, DelaysDoubleToTheCapAndANudgeResets) {
  // Half a million makes the factor exactly 1, so the waits show the delays themselves.
  backoff.jitter_ppm = 500000;
  std::vector<std::uint64_t> waits;
  for (int i = 0; i < 8; ++i) waits.push_back(timed_wait());
  EXPECT_EQ(waits, (std::vector<std::uint64_t>{500, 1000, 2000, 4000, 8000, 16000, 30000, 30000}));
  EXPECT_EQ(backoff.delay_ms, 30000u);

  auto done = start();
  loop.run();
  loop.advance(100);
  EXPECT_FALSE(*done);
  flag.mark();
  loop.run();
  EXPECT_TRUE(*done);
  EXPECT_EQ(backoff.delay_ms, 500u);
  EXPECT_EQ(loop.timer->armed(), 0u);  // the sleep was dropped
  EXPECT_FALSE(flag.is_set());
}

TEST_F(BackoffFixture, ANudgeBeforeTheWaitIsCleared) {
  backoff.delay_ms = 4000;
  flag.mark();
  // The earlier mark neither shortens the wait nor resets the delay, which doubles to 8000.
  EXPECT_EQ(timed_wait(), 2000u);
  EXPECT_EQ(backoff.delay_ms, 8000u);
}

}  // namespace
}  // namespace nimbet
