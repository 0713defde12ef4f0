// The driver supervisor: starts the core's long-running driver runs on the main context, notices when
// one ends (logging and reporting its error), starts it again when the shell has a reason to believe
// things may work now, and forces a re-registration at most once every 300 s of boot-clock time.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "seams/clock.hpp"
#include "task/executor.hpp"
#include "task/task.hpp"

namespace nimbet {
class Nimbet;
}

namespace nimbet::app {

using DriverResult = NimbetResult<>;
using DriverRun = Task<DriverResult>;

// Sends one error report to the crash-report client: a context text and an error text.
using ErrorReporter = std::function<void(std::string_view context, std::string_view error)>;

// The run now spawned (absent when none) and the number of runs started so far. Main thread only.
struct TaskSlot {
  std::optional<JoinHandle> run;
  std::uint64_t generation = 0;
};

struct Driver {
  std::string_view name;                // static text
  std::function<DriverRun()> factory;   // a fresh run of the driver on each call
  std::shared_ptr<TaskSlot> slot = std::make_shared<TaskSlot>();
  std::function<void()> nudge;          // empty: none

  // The same driver whose nudge wakes the core's drivers (a nudge it had is dropped).
  Driver with_nudge(std::shared_ptr<Nimbet> core) &&;
};

namespace supervisor {

// Where runs are spawned and where driver errors are reported.
struct Host {
  Executor& executor;
  ErrorReporter report;
};

// The three drivers, each with an empty slot, generation 0 and no nudge.
Driver sync_driver(std::string_view name, std::shared_ptr<Nimbet> core);
Driver registration_driver(std::string_view name, std::shared_ptr<Nimbet> core);
Driver settings_save_driver(std::string_view name, std::shared_ptr<Nimbet> core);

// Starts a fresh run unless the slot holds one that has not ended.
void ensure_running(Driver& driver, const Host& host);

// The spawned wrapper around one run: awaits it, logs "the {} driver exited ({})" and reports
// "the {} driver exited" with the error text when it failed, then forgets itself in the slot.
Task<void> watch_driver(DriverRun run, std::string_view name, std::weak_ptr<TaskSlot> slot,
                        std::uint64_t generation, ErrorReporter report);

// Empties the slot if its generation is still `generation`.
void forget_task(TaskSlot& slot, std::uint64_t generation);

inline constexpr seams::ClockDuration kReRegistrationInterval = seams::ClockDuration::seconds(300);

// Whether a boot-clock reading `now` forces a re-registration after the last forced one at `last`:
// not earlier than it and at least 300 s later.
bool re_registration_due(seams::ClockDuration last, seams::ClockDuration now);

// Nudges (where a driver has a nudge) and ensures running every driver in order, then reads the
// clock: when a re-registration is due, stores the reading in `last_forced` and calls `force`.
// Returns whether it forced one.
bool revive(std::vector<Driver>& drivers, const Host& host, const seams::Clock& clock,
            seams::ClockDuration& last_forced, const std::function<void()>& force);

}  // namespace supervisor
}  // namespace nimbet::app
