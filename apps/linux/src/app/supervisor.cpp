// The driver supervisor's runs, their watch and the revive rule.
#include "app/supervisor.hpp"

#include <glib.h>

#include <format>
#include <utility>

#include "nimbet.hpp"
#include "nimbet/channel.hpp"
#include "nimbet/registration.hpp"
#include "nimbet/settings_save.hpp"

namespace nimbet::app {

// Keeps the core's long-running tasks going by spawning each inside a watcher that reports a
// failure and then clears the driver's slot. Nothing restarts a run when it ends; that happens
// when revive next calls ensure_running. The slot's generation number ties each watcher to the run
// it was started for.
Driver Driver::with_nudge(std::shared_ptr<Nimbet> core) && {
  nudge = [core = std::move(core)] { core->nudge_drivers(); };
  return std::move(*this);
}

namespace supervisor {

Driver sync_driver(std::string_view name, std::shared_ptr<Nimbet> core) {
  return Driver{name, [core = std::move(core)] { return channel_driver(core); }};
}

Driver registration_driver(std::string_view name, std::shared_ptr<Nimbet> core) {
  return Driver{name, [core = std::move(core)] { return registration_task(core); }};
}

Driver settings_save_driver(std::string_view name, std::shared_ptr<Nimbet> core) {
  return Driver{name, [core = std::move(core)] { return settings_save_task(core); }};
}

void ensure_running(Driver& driver, const Host& host) {
  TaskSlot& slot = *driver.slot;
  if (slot.run && !slot.run->is_finished()) return;
  // Counted up before spawning, so each watcher carries the number of its own run.
  std::uint64_t generation = ++slot.generation;
  slot.run =
      spawn(host.executor, watch_driver(driver.factory(), driver.name, driver.slot, generation, host.report));
}

Task<void> watch_driver(DriverRun run, std::string_view name, std::weak_ptr<TaskSlot> slot,
                        std::uint64_t generation, ErrorReporter report) {
  DriverResult result = co_await std::move(run);
  if (!result) {
    std::string error = to_string(result.error());
    g_warning("%s", std::format("the {} driver exited ({})", name, error).c_str());
    if (report) report(std::format("the {} driver exited", name), error);
  }
  // The slot is held weakly: a watcher may outlive its driver, and then there is nothing to clear.
  if (auto s = slot.lock()) forget_task(*s, generation);
}

void forget_task(TaskSlot& slot, std::uint64_t generation) {
  // A late watcher must not clear its successor: watcher 1 finds generation 2 and leaves the slot
  // alone.
  if (slot.generation == generation) slot.run.reset();
}

bool re_registration_due(seams::ClockDuration last, seams::ClockDuration now) {
  // With the last one at 1000 s, 1299 s is too early, 1300 s is due, and 900 s is refused.
  return now >= last && seams::saturating_sub(now, last) >= kReRegistrationInterval;
}

bool revive(std::vector<Driver>& drivers, const Host& host, const seams::Clock& clock,
            seams::ClockDuration& last_forced, const std::function<void()>& force) {
  for (Driver& d : drivers) {
    if (d.nudge) d.nudge();
    ensure_running(d, host);
  }
  seams::ClockDuration now = clock.now().boot;
  if (!re_registration_due(last_forced, now)) return false;
  last_forced = now;
  if (force) force();
  return true;
}

}  // namespace supervisor
}  // namespace nimbet::app
