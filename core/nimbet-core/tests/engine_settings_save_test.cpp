/*
 * Covers the path of a settings change from the user's edit to the service. Two pure functions
 * come first: settings_edit_matches decides whether an edit differs from what the destination has,
 * and settings_edit_body builds what is sent. The rest runs settings_save_task: edit_settings and
 * request_pause leave a pending change in the core, the task waits 500 ms, drops the change if it
 * matches the destination, and otherwise sends a PUT and stores the answer. The fixture registers
 * the destination and loads the token before it starts the task. Tests then move the clock and
 * compare requests, pending changes and the save status.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signin_drivers_support.hpp"
#include "nimbet/backoff.hpp"
#include "api/read.hpp"
#include "nimbet/settings_save.hpp"

namespace nimbet {
namespace {

using namespace signin_drivers_test;
using api::Priority;

// With its defaults and dnd false this equals the fixture's destination, so a test sends something
// only through the fields it changes. Quiet hours are off, so the bounds given here do not count
// as a difference.
SettingsEdit edit_with(bool dnd, Priority min = Priority::very_low) {
  SettingsEdit e;
  e.dnd = dnd;
  e.min_priority = min;
  e.quiet_hours = QuietHoursEdit{.start = "22:00", .end = "07:00", .utc_offset = 60, .enabled = false,
                                 .allow_emergency = false};
  return e;
}

// ---- comparing and sending an edit ----

TEST(SettingsEditMatching, ComparesWhatTheServiceApplies) {
  // A destination with quiet hours on, since the bounds, offset and emergency flag are compared
  // only then.
  DeliverySettings have;
  have.quiet_hours = QuietHoursSettings{.enabled = true, .start = "22:00", .end = "07:00", .utc_offset = 60,
                                        .allow_emergency = true};
  have.sounds.high = Sound::Elysium;
  have.sounds.normal = Sound::Chime;
  SettingsEdit same;
  same.quiet_hours = QuietHoursEdit{.start = "22:00", .end = "07:00", .utc_offset = 60, .enabled = true,
                                    .allow_emergency = true};
  same.sounds.normal = Sound::Chime;  // high: none chosen counts as elysium
  EXPECT_TRUE(settings_edit_matches(same, have));

  // Each row changes one side of a matching pair and says whether they still match. The function
  // gets both sides because some rows change what the service has instead of the edit.
  struct Case {
    const char* what;
    std::function<void(SettingsEdit&, DeliverySettings&)> change;
    bool matches;
  } cases[] = {
      {"paused is not compared", [](SettingsEdit&, DeliverySettings& d) { d.paused = true; }, true},
      {"dnd", [](SettingsEdit& e, DeliverySettings&) { e.dnd = true; }, false},
      {"min priority", [](SettingsEdit& e, DeliverySettings&) { e.min_priority = Priority::high; }, false},
      {"a sound", [](SettingsEdit& e, DeliverySettings&) { e.sounds.emergency = Sound::Bleep; }, false},
      {"chime against bleep", [](SettingsEdit& e, DeliverySettings&) { e.sounds.normal = Sound::Bleep; },
       false},
      {"quiet hours switched", [](SettingsEdit& e, DeliverySettings&) { e.quiet_hours.enabled = false; },
       false},
      {"start", [](SettingsEdit& e, DeliverySettings&) { e.quiet_hours.start = "21:00"; }, false},
      {"end", [](SettingsEdit& e, DeliverySettings&) { e.quiet_hours.end = "08:00"; }, false},
      {"offset", [](SettingsEdit& e, DeliverySettings&) { e.quiet_hours.utc_offset = -300; }, false},
      {"emergency", [](SettingsEdit& e, DeliverySettings&) { e.quiet_hours.allow_emergency = false; }, false},
      {"service without offset", [](SettingsEdit&, DeliverySettings& d) { d.quiet_hours.utc_offset.reset(); },
       false},
      {"service without end", [](SettingsEdit&, DeliverySettings& d) { d.quiet_hours.end.reset(); }, false},
      {"off on both sides: bounds, offset and flag ignored",
       [](SettingsEdit& e, DeliverySettings& d) {
         // Every other quiet-hours field differs from the destination and the pair still matches.
         // It takes both sides being off: the row that switches off the edit alone does not match.
         e.quiet_hours = QuietHoursEdit{.start = "01:00", .end = "02:00", .utc_offset = 0, .enabled = false,
                                        .allow_emergency = false};
         d.quiet_hours.enabled = false;
       },
       true},
  };
  for (const auto& c : cases) {
    // Fresh copies for each row, so one change does not leak into the next.
    SettingsEdit e = same;
    DeliverySettings d = have;
    c.change(e, d);
    EXPECT_EQ(settings_edit_matches(e, d), c.matches) << c.what;
  }
}

TEST(SettingsEditBody, AllFiveSoundsAndBoundsOnlyWhenOn) {
  SettingsEdit e;
  e.dnd = true;
  e.min_priority = Priority::normal;
  e.quiet_hours = QuietHoursEdit{.start = "22:00", .end = "07:00", .utc_offset = -300, .enabled = true,
                                 .allow_emergency = true};
  e.sounds.high = Sound::Chime;
  e.sounds.emergency = Sound::Bleep;
  api::SettingsBody body = settings_edit_body(e);
  EXPECT_TRUE(body.dnd);
  EXPECT_EQ(body.min_priority, Priority::normal);
  EXPECT_EQ(body.quiet_hours, (api::SettingsQuietHours{.enabled = true, .allow_emergency = true, .start = "22:00",
                                                       .end = "07:00", .utc_offset = -300}));
  api::SoundSet sounds;
  // The edit chose no sound for these three; the body names elysium for them instead of leaving
  // them out, so the service gets a full set.
  sounds.very_low = sounds.moderate = sounds.normal = api::Sound::elysium;
  sounds.high = api::Sound::chime;
  sounds.emergency = api::Sound::bleep;
  EXPECT_EQ(body.sounds, sounds);

  // Switching off drops start and end from the body, while the offset and the emergency flag are
  // still sent.
  e.quiet_hours.enabled = false;
  EXPECT_EQ(settings_edit_body(e).quiet_hours,
            (api::SettingsQuietHours{.enabled = false, .allow_emergency = true, .start = std::nullopt,
                                     .end = std::nullopt, .utc_offset = -300}));
}

// ---- the driver ----

// A settings-save driver over a core with a registered destination (id 9, device "dev-1", quiet hours
// off, no sounds) and a loaded bearer token.
struct SettingsSave : ::testing::Test {
  Engine e;
  std::shared_ptr<FirstRandom> rng = std::make_shared<FirstRandom>();
  // Stays empty inside while the task runs; holding it does not drive the task, the loop does.
  std::shared_ptr<std::optional<NimbetResult<>>> done;
  // Read from the engine's own store, so the tests know the jitter the driver will use. The
  // initializer needs e, which therefore has to be declared above it.
  std::uint64_t jitter = jitter_ppm_from_seed(e.store->jitter_seed().value());

  // The order matters: token and destination are in place before the task starts, so it finds both
  // and then waits for an edit. A test's first edit therefore starts the settle pause at time 0.
  void SetUp() override {
    auto token = e.loop.run_task(e.core->bearer_token());
    ASSERT_TRUE(token && *token);
    RegisteredDestination r;
    r.device_id = "dev-1";
    // The record is built from a service answer through the normal reader, so the comparison sees
    // the same values a real registration would give.
    auto answer = api::read_json<api::Destination>(destination_json());
    r.settings = DeliverySettings::from_destination(answer.value());
    test::register_destination(*e.core, r);
    done = e.loop.start(settings_save_task(e.core, rng));
    e.loop.run();
  }
  // The time the driver should wait after a failure at this delay. For a jitter of 924632, a delay
  // of 500 gives 712 ms.
  std::uint64_t wait_ms(std::uint64_t delay) const { return backoff_wait_ms(Backoff{delay, jitter}); }
  SaveStatus status() const { return e.core->save_status(); }
  std::size_t sent() const { return e.http->requests().size(); }
};

TEST_F(SettingsSave, EditsWithinTheSettlePauseShareOnePut) {
  e.http->push_json(200, destination_json(9, false, "{}", "{}", true));
  e.core->edit_settings(edit_with(true, Priority::moderate));
  e.loop.advance(100);
  e.core->edit_settings(edit_with(false, Priority::high));
  e.loop.advance(200);
  SettingsEdit last = edit_with(true, Priority::normal);
  last.quiet_hours = QuietHoursEdit{.start = "23:00", .end = "06:30", .utc_offset = 120, .enabled = true,
                                    .allow_emergency = false};
  last.sounds.high = Sound::Chime;
  e.core->edit_settings(last);
  // The pause counts from the first edit and later ones do not restart it. Edits at 0, 100 and 300
  // ms go out at 500 ms (100 + 200 + 199 + 1), not at 800.
  e.loop.advance(199);
  EXPECT_EQ(sent(), 0u);
  e.loop.advance(1);
  ASSERT_EQ(sent(), 1u);
  const auto& req = e.http->request(0);
  EXPECT_EQ(req.method, HttpMethod::Put);
  EXPECT_EQ(req.url, url("/destinations/current"));
  EXPECT_EQ(header(req, "authorization"), "Bearer tok");
  // Nothing of the two earlier edits is left: the last edit replaces the pending one as a whole,
  // and the fields are not merged.
  EXPECT_EQ(req.body,
            R"({"device":"dev-1","dnd":true,"min_priority":"normal",)"
            R"("quiet_hours":{"allow_emergency":false,"enabled":true,"end":"06:30","start":"23:00",)"
            R"("utc_offset":120},)"
            R"("sounds":{"emergency":"elysium","high":"chime","moderate":"elysium","normal":"elysium",)"
            R"("very_low":"elysium"}})");
  EXPECT_EQ(e.core->state().settings_edit.get(), std::nullopt);
  // The generation is still 0 after a success; it goes up when a failed outcome is reported.
  EXPECT_EQ(status(), (SaveStatus{.generation = 0, .phase = SavePhase::Idle}));
  EXPECT_TRUE(e.core->state().registered()->settings.dnd);
  EXPECT_EQ(e.core->state().settings_revision(), 1u);
  e.loop.advance(60'000);
  EXPECT_EQ(sent(), 1u);
}

TEST_F(SettingsSave, AnEditEqualToTheDestinationSendsNothing) {
  SettingsEdit same = edit_with(false);
  // The destination has no sound here. An explicit elysium equals none chosen in this direction as
  // well.
  same.sounds.normal = Sound::Elysium;
  e.core->edit_settings(same);
  e.loop.advance(500);
  EXPECT_EQ(sent(), 0u);
  EXPECT_EQ(e.core->state().settings_edit.get(), std::nullopt);
  EXPECT_EQ(status(), (SaveStatus{.generation = 0, .phase = SavePhase::Idle}));
}

TEST_F(SettingsSave, AnEditDuringThePutIsSavedRightAfter) {
  e.http->push_hold();
  e.core->edit_settings(edit_with(true));
  e.loop.advance(500);
  ASSERT_EQ(e.http->waiting(), 1u);
  // This edit is newer than the one in the open PUT. The answer to the older one must not clear
  // it, or the change would be lost.
  e.core->edit_settings(edit_with(true, Priority::high));
  // Queued before the release, because the second PUT goes out in the same run of the loop that
  // handles the first answer.
  e.http->push_json(200, destination_json(9, false, "{}", "{}", true));
  e.http->release(0, ok_json(destination_json(9, false, "{}", "{}", true)));
  e.loop.run();
  ASSERT_EQ(sent(), 2u);  // at once, without a further pause
  EXPECT_NE(e.http->request(1).body->find(R"("min_priority":"high")"), std::string::npos);
  EXPECT_EQ(e.core->state().settings_revision(), 2u);
  // The second answer does not show the high priority that was sent, yet the edit is gone. An
  // accepted edit is dropped on success and not compared again, so a service that changes a value
  // cannot cause endless saves.
  EXPECT_EQ(e.core->state().settings_edit.get(), std::nullopt);
  EXPECT_EQ(status().phase, SavePhase::Idle);
}

TEST_F(SettingsSave, PauseEqualToTheDestinationIsCleared) {
  // The destination is not paused, so there is nothing to change and the request is dropped after
  // the settle pause.
  e.core->request_pause(false);
  e.loop.advance(500);
  EXPECT_EQ(sent(), 0u);
  EXPECT_EQ(e.core->state().pending_pause.get(), std::nullopt);
  EXPECT_EQ(status().phase, SavePhase::Idle);
}

TEST_F(SettingsSave, PauseIsSentToTheDestination) {
  e.http->push_json(200, destination_json(9, true));
  e.core->request_pause(true);
  e.loop.advance(500);
  ASSERT_EQ(sent(), 1u);
  // The pause has its own endpoint with the destination's id in the path, taken from the
  // registered record, while an edit goes to the current destination.
  EXPECT_EQ(e.http->request(0).url, url("/destinations/9/pause"));
  EXPECT_EQ(e.http->request(0).body, R"({"paused":true})");
  EXPECT_TRUE(e.core->state().registered()->settings.paused);
  EXPECT_EQ(status(), (SaveStatus{.generation = 0, .phase = SavePhase::Idle}));
}

TEST_F(SettingsSave, AResumeOverTheLimitIsReportedAndDropped) {
  // Paused first, because a resume of a running destination would be dropped as equal before any
  // request.
  e.core->state().registration.with(
      [](std::optional<RegisteredDestination>& r) { r->settings.paused = true; });
  e.http->push(problem("destination_limit_reached", 409));
  e.core->request_pause(false);
  e.loop.advance(500);
  EXPECT_EQ(sent(), 1u);
  // The limit is a final answer: the generation goes up so that an observer sees a new outcome,
  // and the phase is Idle because no retry is planned.
  EXPECT_EQ(status(), (SaveStatus{.generation = 1, .outcome = SaveOutcome::DestinationLimit,
                                  .phase = SavePhase::Idle}));
  EXPECT_EQ(e.core->state().pending_pause.get(), std::nullopt);
  e.loop.advance(60'000);
  EXPECT_EQ(sent(), 1u);
}

TEST_F(SettingsSave, ServerErrorsRetryWithTheBackoffAndANudgeRetriesAtOnce) {
  for (int i = 0; i < 3; ++i) e.http->push(problem("server_error", 500));
  e.http->push_json(200, destination_json(9, false, "{}", "{}", true));
  e.core->edit_settings(edit_with(true));
  e.loop.advance(500);
  ASSERT_EQ(sent(), 1u);
  EXPECT_EQ(status().phase, SavePhase::Retrying);
  // One millisecond short of the first wait, then the last one: the pair pins the retry to the
  // exact time.
  e.loop.advance(wait_ms(500) - 1);
  EXPECT_EQ(sent(), 1u);
  e.loop.advance(1);
  EXPECT_EQ(sent(), 2u);
  // Ten milliseconds into the second wait, which runs on the doubled delay of 1000.
  e.loop.advance(10);
  e.core->nudge_drivers();
  e.loop.run();
  EXPECT_EQ(sent(), 3u);  // the nudge cut the second wait
  e.loop.advance(wait_ms(500));  // and the delay is back at the start
  EXPECT_EQ(sent(), 4u);
  // Three failures came before this success and the generation is still 0: attempts that will be
  // retried show as the Retrying phase, not as a reported outcome.
  EXPECT_EQ(status(), (SaveStatus{.generation = 0, .phase = SavePhase::Idle}));
}

TEST_F(SettingsSave, ARefusedBearerIsRejectedAndTheStatusLeftToTheReset) {
  e.http->push(problem("invalid_token", 401));
  e.core->edit_settings(edit_with(true));
  e.loop.advance(500);
  EXPECT_EQ(sent(), 1u);
  EXPECT_EQ(e.credentials->rejections, (std::vector<AuthFailure>{AuthFailure::Unauthorized}));
  // The driver reports no failure of its own here, although the PUT was refused.
  EXPECT_EQ(status(), (SaveStatus{.generation = 0, .phase = SavePhase::Idle}));
  e.loop.advance(60'000);
  EXPECT_EQ(sent(), 1u);
}

TEST_F(SettingsSave, AnInvalidQuietHoursBoundSendsNothing) {
  SettingsEdit bad = edit_with(false);
  // Enabled has to be true here, since the bounds are left out of the body when quiet hours are
  // off and "24:00" would not matter.
  bad.quiet_hours = QuietHoursEdit{.start = "22:00", .end = "24:00", .utc_offset = 0, .enabled = true,
                                   .allow_emergency = false};
  e.core->edit_settings(bad);
  e.loop.advance(500);
  EXPECT_EQ(sent(), 0u);
  EXPECT_EQ(status(), (SaveStatus{.generation = 1, .outcome = SaveOutcome::Failed, .phase = SavePhase::Retrying}));
  // The edit is kept, so the user's input is not lost, but no timer sends it again.
  EXPECT_EQ(e.core->state().settings_edit.get(), bad);

  // The next edit starts a new cycle.
  e.http->push_json(200, destination_json(9, false, "{}", "{}", true));
  e.core->edit_settings(edit_with(true));
  // The clock does not move: after a failure the next edit is sent at once, without another 500 ms
  // pause.
  e.loop.run();
  EXPECT_EQ(sent(), 1u);
  // The success clears the outcome but keeps generation 1, so the number does not go back.
  EXPECT_EQ(status(), (SaveStatus{.generation = 1, .phase = SavePhase::Idle}));
}

TEST_F(SettingsSave, AnAnswerAfterAnAccountResetIsNotStored) {
  e.http->push_hold();
  e.core->edit_settings(edit_with(true));
  e.loop.advance(500);
  ASSERT_EQ(e.http->waiting(), 1u);
  RegisteredDestination other;
  other.device_id = "dev-2";
  // The reset comes before the new registration, which puts a record of another device in place
  // while the old PUT is still open.
  e.core->state().reset_account_state(AccountReset::BearerRejected);
  test::register_destination(*e.core, other);
  e.http->release(0, ok_json(destination_json(9, false, "{}", "{}", true)));
  e.loop.run();
  // The late answer has id 9 and dnd on; had it been stored, it would have changed the new
  // account's record and raised the revision.
  EXPECT_EQ(e.core->state().registered(), other);
  EXPECT_EQ(e.core->state().settings_revision(), 0u);
}

TEST_F(SettingsSave, AnUnreadableSeedEndsTheTask) {
  // Needs an engine of its own: the fixture's task started in SetUp, when the seed could still be
  // read. Removing the rows before the new task starts makes its first read fail.
  SeededStore s(1);
  Engine other(engine_test::test_config(), s.store);
  store_test::RawDb(s.dir.file("store.sqlite")).exec("DELETE FROM sync_meta");
  auto r = other.loop.run_task(settings_save_task(other.core, rng));
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ(r->error().kind, NimbetError::Kind::StorageFailure);
}

}  // namespace
}  // namespace nimbet
