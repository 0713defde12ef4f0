// The driver supervisor: one run per ensure_running while it lives, the exit warning and report, the
// generation rule of a finished run, and the forced re-registration every 300 s of boot time.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/supervisor.hpp"
#include "fake_clock.hpp"
#include "support.hpp"
#include "task/completion.hpp"

namespace nimbet::app {
namespace {

using seams::ClockDuration;
using testing::FakeClock;

// Runs that end when the test completes their gate.
struct Runs {
  // One completer for each started run, in the order of starting across all drivers. The size
  // therefore counts starts, and an index names a run rather than a driver: with three drivers
  // started in turn, gates[1] ends the second one's run.
  std::vector<Completer<DriverResult>> gates;

  // The start function captures this object's address, so the Runs must outlive every driver made
  // from it. Calling it again, as a restart does, adds another gate.
  Driver driver(std::string_view name) {
    return Driver{name, [this]() -> DriverRun { return gated(this); }};
  }
  // The pointer is passed as a parameter because a coroutine copies its parameters into its frame.
  // Captures of a coroutine lambda would stay in the closure, which may be gone when the run
  // resumes.
  static DriverRun gated(Runs* runs) {
    Completion<DriverResult> gate;
    // The completer is stored before the wait, so the test can reach it while the run is
    // suspended.
    runs->gates.push_back(gate.completer());
    co_return co_await gate;
  }
};

struct Reports {
  std::vector<std::pair<std::string, std::string>> sent;
  ErrorReporter reporter() {
    // The views are copied into owned strings, since the text behind them need not last beyond the
    // call.
    return [this](std::string_view context, std::string_view error) { sent.emplace_back(context, error); };
  }
};

class SupervisorTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::clear_log(); }
  ManualExecutor executor;
  Reports reports;
  // Members are initialised in order of declaration, so the executor and the reports must stay
  // above the host that is built from them.
  supervisor::Host host{executor, reports.reporter()};
  Runs runs;
};

TEST_F(SupervisorTest, EnsureRunningStartsOneRunWhileItLives) {
  Driver d = runs.driver("sync");
  supervisor::ensure_running(d, host);
  supervisor::ensure_running(d, host);
  executor.run_until_idle();
  EXPECT_EQ(runs.gates.size(), 1u);
  EXPECT_EQ(d.slot->generation, 1u);
  ASSERT_TRUE(d.slot->run.has_value());
  EXPECT_FALSE(d.slot->run->is_finished());
}

// The log joins driver name and error in one line, while the reporter gets them as two arguments.
// Ending empties the slot, and that is what allows the later ensure_running to start run 2 with
// generation 2.
TEST_F(SupervisorTest, FailedRunIsLoggedAndReportedOnceAndStaysStopped) {
  Driver d = runs.driver("registration");
  supervisor::ensure_running(d, host);
  executor.run_until_idle();
  ASSERT_EQ(runs.gates.size(), 1u);
  runs.gates[0].complete(std::unexpected(NimbetError::of(NimbetError::Kind::StorageFailure, "disk gone")));
  // Completing the gate only makes the result available; the executor has to run before the watch
  // has logged it and emptied the slot.
  executor.run_until_idle();

  std::string error = to_string(NimbetError::of(NimbetError::Kind::StorageFailure, "disk gone"));
  EXPECT_EQ(testing::count_logged(G_LOG_LEVEL_WARNING, "the registration driver exited (" + error + ")"), 1);
  ASSERT_EQ(reports.sent.size(), 1u);
  EXPECT_EQ(reports.sent[0], std::pair(std::string("the registration driver exited"), error));
  EXPECT_FALSE(d.slot->run.has_value());  // stopped: nothing restarts it until the next revive

  supervisor::ensure_running(d, host);
  executor.run_until_idle();
  EXPECT_EQ(runs.gates.size(), 2u);
  EXPECT_EQ(d.slot->generation, 2u);
}

TEST_F(SupervisorTest, SuccessfulRunIsNeitherLoggedNorReported) {
  Driver d = runs.driver("settings-save");
  supervisor::ensure_running(d, host);
  executor.run_until_idle();
  runs.gates[0].complete(DriverResult{});
  executor.run_until_idle();
  EXPECT_TRUE(testing::captured_log().empty());
  EXPECT_TRUE(reports.sent.empty());
  EXPECT_FALSE(d.slot->run.has_value());
}

// The watch of an old run can finish after a newer run has taken the slot. Clearing it then would
// make the live run look stopped, and the next ensure_running would start a second one beside it.
// So forget_task clears only when the generations match: 1 against 2 leaves the run, 2 against 2
// removes it.
TEST_F(SupervisorTest, FinishedRunNeverClearsTheSlotOfANewerRun) {
  auto slot = std::make_shared<TaskSlot>();
  slot->generation = 2;
  // An empty handle is enough here, as only the presence of a value is checked.
  slot->run = JoinHandle{};
  supervisor::forget_task(*slot, 1);
  EXPECT_TRUE(slot->run.has_value());
  supervisor::forget_task(*slot, 2);
  EXPECT_FALSE(slot->run.has_value());

  // A watch whose slot is gone ends quietly.
  std::weak_ptr<TaskSlot> gone;
  {
    auto temp = std::make_shared<TaskSlot>();
    gone = temp;
  }
  auto run = []() -> DriverRun { co_return DriverResult{}; };
  spawn(executor, supervisor::watch_driver(run(), "sync", gone, 1, reports.reporter()));
  executor.run_until_idle();
  EXPECT_TRUE(reports.sent.empty());
}

// Both calls of revive nudge "sync", whether it was just being started or already running, and
// drivers without a nudge are passed over. Three starts and one end give a fourth gate, with only
// "registration" moving to generation 2.
TEST_F(SupervisorTest, ReviveNudgesThenRestartsOnlyEndedRuns) {
  std::vector<std::string> order;
  std::vector<Driver> drivers;
  drivers.push_back(runs.driver("sync"));
  drivers[0].nudge = [&] { order.push_back("nudge"); };
  drivers.push_back(runs.driver("registration"));
  drivers.push_back(runs.driver("settings-save"));
  FakeClock clock;
  ClockDuration last = clock.reading.boot;
  int forced = 0;

  supervisor::revive(drivers, host, clock, last, [&] { ++forced; });
  executor.run_until_idle();
  EXPECT_EQ(runs.gates.size(), 3u);
  runs.gates[1].complete(DriverResult{});  // "registration" ends
  executor.run_until_idle();

  supervisor::revive(drivers, host, clock, last, [&] { ++forced; });
  executor.run_until_idle();
  EXPECT_EQ(order, (std::vector<std::string>{"nudge", "nudge"}));
  EXPECT_EQ(runs.gates.size(), 4u);  // only the ended one started again
  EXPECT_EQ(drivers[0].slot->generation, 1u);
  EXPECT_EQ(drivers[1].slot->generation, 2u);
  EXPECT_EQ(drivers[2].slot->generation, 1u);
  EXPECT_EQ(forced, 0);  // within the first 300 s after start
}

TEST(ReRegistration, ForcedEveryThreeHundredSecondsOfBootTime) {
  ManualExecutor executor;
  supervisor::Host host{executor, {}};
  std::vector<Driver> none;
  FakeClock clock;
  const ClockDuration start = clock.reading.boot;
  ClockDuration last = start;
  struct Step {
    std::uint64_t at;
    bool forces;
  };
  // The variable last is carried from step to step and moves only when a registration is forced.
  // Forcing at 300 sets it there, so 599 is 299 s later and not due, while 600 is exactly 300 s
  // later and due.
  for (Step step : {Step{10, false}, {299, false}, {300, true}, {599, false}, {600, true}}) {
    clock.reading.boot = {start.secs + step.at, 0};
    int forced = 0;
    EXPECT_EQ(supervisor::revive(none, host, clock, last, [&] { ++forced; }), step.forces) << "T+" << step.at;
    EXPECT_EQ(forced, step.forces ? 1 : 0) << "T+" << step.at;
  }
  EXPECT_EQ(last, (ClockDuration{start.secs + 600, 0}));

  // A boot reading that went backwards never forces one, however far back it went.
  for (std::uint64_t back : {1u, 300u, 1000u}) {
    clock.reading.boot = {last.secs - back, 0};
    EXPECT_FALSE(supervisor::revive(none, host, clock, last, [] {}));
  }
  EXPECT_EQ(last, (ClockDuration{start.secs + 600, 0}));
}

// From 100 s and 500 ns to 400 s and 499 ns is one nanosecond short of 300 s, so whole seconds
// alone would wrongly say due. Exactly 300 s is due, and a reading one nanosecond earlier than the
// last is not.
TEST(ReRegistration, DueComparesNanoseconds) {
  EXPECT_FALSE(supervisor::re_registration_due({100, 500}, {400, 499}));
  EXPECT_TRUE(supervisor::re_registration_due({100, 500}, {400, 500}));
  EXPECT_FALSE(supervisor::re_registration_due({400, 1}, {400, 0}));
}

}  // namespace
}  // namespace nimbet::app
