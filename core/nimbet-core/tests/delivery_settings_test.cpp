/*
 * Exercises how the core holds settings edits and pause requests until they are saved, and how it
 * reports progress as a generation, an outcome and a phase. Tests make changes through the core's
 * calls, then apply the marks and settings_saved by hand in place of a driver. In these cases
 * subscribers hear only of a status that really changed, whereas the settings_dirty waker fires
 * for each edit or pause request. Two tests cover the quiet window: what replaces missing bounds,
 * and when a window is remembered.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core_fixture.hpp"

namespace nimbet {
namespace {

using test::CoreFixture;
using test::Counter;

// Two edits that differ in dnd compare unequal while everything else is fixed, which lets a test
// tell an older snapshot from a newer edit.
SettingsEdit edit(bool dnd) {
  SettingsEdit e;
  e.dnd = dnd;
  e.quiet_hours = {.start = "22:30", .end = "06:30", .utc_offset = 60, .enabled = true, .allow_emergency = false};
  return e;
}

struct SettingsFixture : CoreFixture {
  // Declared before sub, whose listener calls back into this counter. Members are destroyed in
  // reverse order, so the subscription handle goes first.
  Counter status;
  std::shared_ptr<Subscription> sub = core->subscribe_save_status(status.listener);

  // Reaches the wanted status through the operations (with nothing pending), then forgets the
  // notifications. Outcomes other than a failure while retrying are not needed here.
  void set_status(SaveStatus s) {
    // A failed ASSERT leaves only this function, not the test, so callers compare save_status()
    // with the wanted value themselves.
    ASSERT_TRUE(!s.outcome || (s.outcome == SaveOutcome::Failed && s.phase == SavePhase::Retrying));
    // Each call raises the generation by one and leaves Failed with Retrying, so for generation 1
    // with that outcome this loop is all that is needed.
    for (std::uint64_t g = 0; g < s.generation; ++g) core->state().mark_save_failed();
    if (!s.outcome) {
      // Marking pending clears the failure and gives Saving, from where the next two lines reach
      // the other phases. For generation 3 and Idle: three failures, then pending gives 3 and
      // Saving, and a save with nothing left gives 3 and Idle.
      core->state().mark_save_pending();
      if (s.phase == SavePhase::Idle) core->state().settings_saved(std::nullopt, std::nullopt, std::nullopt);
      if (s.phase == SavePhase::Retrying) core->state().mark_save_retrying();
    }
    status.calls = 0;
  }
};

TEST(DeliverySettings, QuietHoursMissingABoundGetTheRememberedWindowOrTheDefault) {
  struct Case {
    const char* what;
    std::optional<std::string> start, end;
    std::optional<QuietWindow> remembered;
    std::string want_start, want_end;
  };
  // One missing bound discards the other as well: a start of 23:00 with 21:00 to 06:00 remembered
  // gives 21:00 to 06:00, never a mix of the two. With nothing remembered the window is 22:00 to
  // 07:00.
  const std::vector<Case> cases = {
      {"both bounds", "23:00", "05:00", QuietWindow{"21:00", "06:00"}, "23:00", "05:00"},
      {"start only, remembered", "23:00", std::nullopt, QuietWindow{"21:00", "06:00"}, "21:00", "06:00"},
      {"end only, nothing remembered", std::nullopt, "05:00", std::nullopt, "22:00", "07:00"},
      {"none, nothing remembered", std::nullopt, std::nullopt, std::nullopt, "22:00", "07:00"},
  };
  for (const Case& c : cases) {
    CoreFixture f;
    // Without a registered destination there are no settings to show, not even defaults.
    EXPECT_EQ(f.core->delivery_settings(), std::nullopt);
    auto r = test::destination();
    r.settings.quiet_hours.start = c.start;
    r.settings.quiet_hours.end = c.end;
    r.settings.dnd = true;
    test::register_destination(*f.core, r);
    if (c.remembered) {
      ASSERT_TRUE(f.store->save_quiet_window(c.remembered->start, c.remembered->end));
    }
    auto s = f.core->delivery_settings();
    ASSERT_TRUE(s) << c.what;
    EXPECT_EQ(s->quiet_hours.start, c.want_start) << c.what;
    EXPECT_EQ(s->quiet_hours.end, c.want_end) << c.what;
    EXPECT_TRUE(s->dnd) << c.what;
    EXPECT_EQ(f.core->state().registered()->settings.quiet_hours.start, c.start)
        << "the record itself is unchanged";
  }
}

TEST(DeliverySettings, RememberQuietWindowNeedsBothBounds) {
  CoreFixture f;
  DeliverySettings s;
  s.quiet_hours.start = "21:00";
  // With only a start given, nothing reaches the store; half a window could not later stand in for
  // a missing one.
  f.core->state().remember_quiet_window(s);
  EXPECT_EQ(f.store->quiet_window().value(), std::nullopt);
  s.quiet_hours.end = "06:00";
  f.core->state().remember_quiet_window(s);
  EXPECT_EQ(f.store->quiet_window().value(), (QuietWindow{"21:00", "06:00"}));
}

TEST(DeliverySettings, EditsNotifyOnceButWakeTheDriverEachTime) {
  SettingsFixture f;
  auto wakes = std::make_shared<int>(0);
  // Core and counter are passed as parameters because those are copied into the coroutine frame.
  // Captures would belong to the temporary closure, which is gone after this statement.
  auto driver = f.loop.spawn([](std::shared_ptr<Nimbet> core, std::shared_ptr<int> n) -> Task<void> {
    for (;;) {
      co_await core->state().settings_dirty.wait();
      ++*n;
    }
  }(f.core, wakes));
  // Brings the driver to its wait before the first edit. Running the loop after each change as
  // well lets the wakes be counted one by one.
  f.loop.run();
  f.core->edit_settings(edit(true));
  f.loop.run();
  f.core->edit_settings(edit(false));
  f.loop.run();
  EXPECT_EQ(*wakes, 2);
  // The second edit finds the status already at Saving, so there is nothing new to tell
  // subscribers, although the driver must still learn of the newer values.
  EXPECT_EQ(f.status.calls, 1);
  EXPECT_EQ(f.core->save_status(), (SaveStatus{.generation = 0, .phase = SavePhase::Saving}));
  EXPECT_EQ(f.core->state().settings_edit.get(), edit(false));
  f.core->request_pause(true);
  f.loop.run();
  EXPECT_EQ(*wakes, 3);
  EXPECT_EQ(f.status.calls, 1);
  driver.cancel();
}

TEST(DeliverySettings, WorkIsReadyWithSomethingPendingAndADestination) {
  CoreFixture f;
  EXPECT_FALSE(f.core->state().settings_work_ready());
  // Asking for false is still a request: the pending pause is optional, and false differs from
  // nothing pending.
  f.core->request_pause(false);
  EXPECT_FALSE(f.core->state().settings_work_ready());
  test::register_destination(*f.core, test::destination());
  EXPECT_TRUE(f.core->state().settings_work_ready());
  // The saved value equals the pending one, so the request is cleared. The destination stays
  // registered, but with nothing pending there is no work.
  f.core->state().settings_saved(std::nullopt, false, std::nullopt);
  EXPECT_FALSE(f.core->state().settings_work_ready());
  f.core->edit_settings(edit(true));
  EXPECT_TRUE(f.core->state().settings_work_ready());
}

TEST(DeliverySettings, SaveStatusMarks) {
  struct Case {
    const char* what;
    SaveStatus before;
    void (NimbetState::*mark)();
    SaveStatus after;
    int notifies;
  };
  // Pending clears an earlier outcome and goes to Saving. In flight moves Idle to Saving but
  // leaves Retrying alone, so a new attempt does not hide the failure. Failed raises the
  // generation even when outcome and phase stay the same, which is why a second failure in a row
  // still notifies.
  const std::vector<Case> cases = {
      {"pending from idle", {.generation = 0, .phase = SavePhase::Idle}, &NimbetState::mark_save_pending,
       {.generation = 0, .phase = SavePhase::Saving}, 1},
      {"pending again", {.generation = 0, .phase = SavePhase::Saving}, &NimbetState::mark_save_pending,
       {.generation = 0, .phase = SavePhase::Saving}, 0},
      {"pending after a failure", {.generation = 1, .outcome = SaveOutcome::Failed, .phase = SavePhase::Retrying},
       &NimbetState::mark_save_pending,
       {.generation = 1, .phase = SavePhase::Saving}, 1},
      {"in flight from idle", {.generation = 0, .phase = SavePhase::Idle}, &NimbetState::mark_save_in_flight,
       {.generation = 0, .phase = SavePhase::Saving}, 1},
      {"in flight while retrying", {.generation = 1, .outcome = SaveOutcome::Failed, .phase = SavePhase::Retrying},
       &NimbetState::mark_save_in_flight,
       {.generation = 1, .outcome = SaveOutcome::Failed, .phase = SavePhase::Retrying}, 0},
      {"retrying", {.generation = 0, .phase = SavePhase::Saving}, &NimbetState::mark_save_retrying,
       {.generation = 0, .phase = SavePhase::Retrying}, 1},
      {"retrying again", {.generation = 1, .outcome = SaveOutcome::Failed, .phase = SavePhase::Retrying},
       &NimbetState::mark_save_retrying,
       {.generation = 1, .outcome = SaveOutcome::Failed, .phase = SavePhase::Retrying}, 0},
      {"failed", {.generation = 1, .outcome = SaveOutcome::Failed, .phase = SavePhase::Retrying},
       &NimbetState::mark_save_failed,
       {.generation = 2, .outcome = SaveOutcome::Failed, .phase = SavePhase::Retrying}, 1},
  };
  for (const Case& c : cases) {
    SettingsFixture f;
    f.set_status(c.before);
    ASSERT_EQ(f.core->save_status(), c.before) << c.what;
    (f.core->state().*c.mark)();
    EXPECT_EQ(f.core->save_status(), c.after) << c.what;
    EXPECT_EQ(f.status.calls, c.notifies) << c.what;
  }
}

TEST(DeliverySettings, SettingsSavedInItsFourCases) {
  struct Case {
    const char* what;
    SaveStatus before;
    bool something_left;
    std::optional<SaveOutcome> outcome;
    SaveStatus after;
    int notifies;
  };
  // With nothing left the phase becomes Idle; with something left it is kept. An outcome is stored
  // and raises the generation, here from 3 to 4, while a save without one keeps the generation and
  // clears any earlier outcome. Subscribers are called only if the resulting status differs.
  const std::vector<Case> cases = {
      {"nothing left, no outcome", {.generation = 3, .phase = SavePhase::Saving}, false, std::nullopt,
       {.generation = 3, .phase = SavePhase::Idle}, 1},
      {"nothing left, no outcome, already idle", {.generation = 3, .phase = SavePhase::Idle}, false, std::nullopt,
       {.generation = 3, .phase = SavePhase::Idle}, 0},
      {"nothing left, an outcome", {.generation = 3, .phase = SavePhase::Saving}, false, SaveOutcome::PauseRefused,
       {.generation = 4, .outcome = SaveOutcome::PauseRefused, .phase = SavePhase::Idle}, 1},
      {"something left, no outcome", {.generation = 3, .outcome = SaveOutcome::Failed, .phase = SavePhase::Retrying},
       true, std::nullopt,
       {.generation = 3, .phase = SavePhase::Retrying}, 1},
      {"something left, no outcome, none before", {.generation = 3, .phase = SavePhase::Saving}, true, std::nullopt,
       {.generation = 3, .phase = SavePhase::Saving}, 0},
      {"something left, an outcome", {.generation = 3, .phase = SavePhase::Saving}, true,
       SaveOutcome::DestinationLimit,
       {.generation = 4, .outcome = SaveOutcome::DestinationLimit, .phase = SavePhase::Saving}, 1},
  };
  for (const Case& c : cases) {
    SettingsFixture f;
    test::register_destination(*f.core, test::destination());
    f.set_status(c.before);
    // The slot is written directly because edit_settings would also mark the save pending and so
    // disturb the status just set up.
    f.core->state().settings_edit.with([](std::optional<SettingsEdit>& e) { e = edit(true); });
    if (c.something_left) f.core->state().pending_pause.with([](PendingPause& p) { p = true; });
    ASSERT_EQ(f.core->save_status(), c.before) << c.what;
    // The edit passed in equals the stored one and is cleared in every case. No pause is passed,
    // so a pending one remains, and the result is true only when nothing is left.
    bool done = f.core->state().settings_saved(edit(true), std::nullopt, c.outcome);
    EXPECT_EQ(done, !c.something_left) << c.what;
    EXPECT_EQ(f.core->save_status(), c.after) << c.what;
    EXPECT_EQ(f.status.calls, c.notifies) << c.what;
  }
}

TEST(DeliverySettings, SaveOfAnOlderSnapshotKeepsTheNewerEditAndPause) {
  SettingsFixture f;
  f.core->edit_settings(edit(true));
  f.core->request_pause(true);
  f.core->edit_settings(edit(false));  // made while the save of the first edit was in flight
  f.core->request_pause(false);
  // Neither saved value equals what is pending now, so both newer ones stay and the result is
  // false. Clearing without comparing would lose the last change.
  EXPECT_FALSE(f.core->state().settings_saved(edit(true), true, std::nullopt));
  EXPECT_EQ(f.core->state().settings_edit.get(), edit(false));
  EXPECT_EQ(f.core->state().pending_pause.get(), false);
  EXPECT_TRUE(f.core->state().settings_saved(edit(false), false, std::nullopt));
  EXPECT_EQ(f.core->state().settings_edit.get(), std::nullopt);
  EXPECT_EQ(f.core->state().pending_pause.get(), std::nullopt);
}

TEST(DeliverySettings, FailureThenSuccessKeepsTheGenerationAndClearsTheOutcome) {
  SettingsFixture f;
  f.core->edit_settings(edit(true));
  f.core->state().mark_save_in_flight();
  f.core->state().mark_save_failed();
  EXPECT_EQ(f.core->save_status(), (SaveStatus{.generation = 1, .outcome = SaveOutcome::Failed,
                                               .phase = SavePhase::Retrying}));
  // The generation counts reported outcomes, not saves: this success removes Failed and returns to
  // Idle, but the number stays at 1.
  EXPECT_TRUE(f.core->state().settings_saved(edit(true), std::nullopt, std::nullopt));
  EXPECT_EQ(f.core->save_status(), (SaveStatus{.generation = 1, .phase = SavePhase::Idle}));
}

}  // namespace
}  // namespace nimbet
