// The delivery-settings draft against fake hooks: parsing, commits only on change, save-status steps.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "models/delivery_settings.hpp"

namespace nimbet::models {
namespace {

using std::nullopt;

// Stands in for the core behind the draft. The hooks capture `this` and read the fields at each
// call, so a test can change `settings`, `status` or `offset` after the draft is built and the
// draft sees it. The object must therefore outlive the draft and stay in place, which is why each
// test declares it first.
struct FakeCore {
  std::optional<DeliverySettings> settings;
  SaveStatus status;
  std::vector<SettingsEdit> edits;
  std::vector<bool> pauses;
  std::int64_t offset = 60;

  SettingsHooks hooks() {
    return {[this] { return settings; }, [this] { return status; },
            [this](SettingsEdit e) { edits.push_back(std::move(e)); }, [this](bool p) { pauses.push_back(p); },
            [this] { return offset; }};
  }
};

// The values differ from the draft's own defaults (22:00 to 07:00, switches off, priority 0), so a
// load that took effect shows in the snapshot. The offset of -300 differs from the fake's 60,
// which tells the server's offset apart from the desktop's.
DeliverySettings server(std::optional<std::string> start = "23:30", std::optional<std::string> end = "06:15") {
  DeliverySettings s;
  s.id = 7;
  s.dnd = true;
  s.min_priority = api::Priority::high;
  s.quiet_hours = {.enabled = true, .start = start, .end = end, .utc_offset = -300, .allow_emergency = true};
  s.sounds.high = Sound::Chime;
  return s;
}

// Each part may have a single digit and one leading plus sign, but no minus, space or second plus.
// Hours end at 23 and minutes at 59. 4294967296 is 2^32 and would wrap to 0 in 32 bits, so the
// last two cases check that it is rejected and not read as zero.
TEST(SettingsDraft, ParseTimeOfDay) {
  using P = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  const std::pair<const char*, P> cases[] = {
      {"22:00", P{{22, 0}}}, {"7:5", P{{7, 5}}},   {"+7:05", P{{7, 5}}}, {"0:+0", P{{0, 0}}},
      {"24:00", nullopt},    {"12:60", nullopt},   {"12:30:00", nullopt}, {"-1:00", nullopt},
      {":30", nullopt},      {"12:", nullopt},     {"1200", nullopt},     {"++1:00", nullopt},
      {" 1:00", nullopt},    {"4294967296:00", nullopt}, {"1:4294967296", nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_time_of_day(text), want) << text;
}

// A missing or unparsable time falls back to the draft's default, one field at a time: "7:5" with
// no end gives 7:5 and 07:00. The second load gives 22:00 for "25:00", not the 7:5 loaded before
// it.
TEST(SettingsDraft, DefaultsAndLoadingSendNothing) {
  FakeCore core;
  DeliverySettingsDraft draft(core.hooks());
  EXPECT_EQ(draft.snapshot(), (DraftValues{"22:00", "07:00", false, false, false, 0}));
  EXPECT_EQ(draft.pending_alert, PendingAlert::None);
  EXPECT_FALSE(draft.editable);

  draft.load(server("7:5", nullopt));
  EXPECT_EQ(draft.snapshot(), (DraftValues{"7:5", "07:00", true, true, true, 3})) << "7:5 is kept as written";
  EXPECT_TRUE(core.edits.empty());
  draft.load(server("25:00", "6:15"));
  EXPECT_EQ(draft.snapshot().start, "22:00");
  EXPECT_TRUE(core.edits.empty());
}

TEST(SettingsDraft, SettersCommitACompleteEditOnlyOnAChange) {
  FakeCore core;
  DeliverySettingsDraft draft(core.hooks());
  draft.load(server());
  draft.set_dnd(true);
  EXPECT_TRUE(core.edits.empty()) << "an unchanged value sends nothing";
  draft.set_dnd(false);
  // Changed between two commits to show that the offset is read at each one: the first edit
  // carries 60, the second 120.
  core.offset = 120;
  draft.set_dnd(true);
  ASSERT_EQ(core.edits.size(), 2u);
  const SettingsEdit& first = core.edits[0];
  EXPECT_FALSE(first.dnd);
  EXPECT_EQ(first.min_priority, api::Priority::high);
  EXPECT_EQ(first.quiet_hours, (QuietHoursEdit{"23:30", "06:15", 60, true, true}))
      << "the desktop's offset of the moment, not the server's";
  EXPECT_EQ(first.sounds.high, Sound::Chime) << "sounds go back unchanged";
  EXPECT_EQ(core.edits[1].quiet_hours.utc_offset, 120);
  // Both equal the loaded values, since index 3 is the high priority, so the count stays at 2.
  draft.set_start("23:30");
  draft.set_min_priority(3);
  EXPECT_EQ(core.edits.size(), 2u);
  // Five real changes send one edit each, which brings the count from 2 to 7.
  draft.set_start("21:00");
  draft.set_end("05:00");
  draft.set_quiet_enabled(false);
  draft.set_allow_emergency(false);
  draft.set_min_priority(0);
  EXPECT_EQ(core.edits.size(), 7u);
  EXPECT_EQ(core.edits.back().min_priority, api::Priority::very_low);
}

// Two rules are separate here: `editable` follows whether the core has settings, in any phase,
// while the values are replaced only in the idle phase.
TEST(SettingsDraft, RefreshLoadsOnlyWhileIdle) {
  FakeCore core;
  DeliverySettingsDraft draft(core.hooks());
  draft.refresh();
  EXPECT_FALSE(draft.editable);
  core.settings = server();
  core.status.phase = SavePhase::Saving;
  draft.set_dnd(false);  // not editable yet, but the value is the user's
  draft.refresh();
  EXPECT_TRUE(draft.editable);
  EXPECT_EQ(draft.snapshot().start, "22:00") << "values stay while a save is in flight";
  core.status.phase = SavePhase::Idle;
  draft.refresh();
  EXPECT_EQ(draft.snapshot().start, "23:30");
  core.settings.reset();
  draft.refresh();
  EXPECT_FALSE(draft.editable);
  EXPECT_EQ(draft.snapshot().start, "23:30") << "the values stay when the destination goes";
}

// The steps build on each other, so their order matters. A status holds the generation, the
// outcome and the phase. Arm and Cancel are returned once, on the change; repeating the call with
// the same status returns Keep.
TEST(SettingsDraft, SaveStatusSequences) {
  FakeCore core;
  core.settings = server();
  DeliverySettingsDraft draft(core.hooks());

  // Retrying without an alert arms the reminder once; saving cancels it.
  core.status = {4, nullopt, SavePhase::Retrying};
  EXPECT_EQ(draft.on_save_status(), RetryTimerAction::Arm);
  EXPECT_EQ(draft.on_save_status(), RetryTimerAction::Keep);
  core.status.phase = SavePhase::Saving;
  EXPECT_EQ(draft.on_save_status(), RetryTimerAction::Cancel);
  EXPECT_EQ(draft.on_save_status(), RetryTimerAction::Keep);

  // A new generation's outcome is taken once.
  core.status = {5, SaveOutcome::Failed, SavePhase::Retrying};
  EXPECT_EQ(draft.on_save_status(), RetryTimerAction::Keep) << "an alert is pending";
  EXPECT_EQ(draft.pending_alert, PendingAlert::SaveFailed);
  // With the alert gone and the phase still retrying, the next call arms the reminder. Generation
  // 5 was already taken, so its failure is not raised again.
  draft.pending_alert = PendingAlert::None;  // the dialog showed it
  EXPECT_EQ(draft.on_save_status(), RetryTimerAction::Arm) << "the same generation is not taken again";
  EXPECT_EQ(draft.pending_alert, PendingAlert::None);

  // The timer while still retrying with a resume requested.
  draft.editable = true;
  draft.request_resume();
  draft.request_resume();
  EXPECT_EQ(core.pauses, std::vector<bool>{false}) << "one resume until the save comes back";
  draft.on_retry_timer();
  EXPECT_EQ(draft.pending_alert, PendingAlert::ResumeFailed);

  // Idle without an outcome clears the alert and the resume and reloads the server's values.
  draft.set_start("20:00");
  core.status = {5, nullopt, SavePhase::Idle};
  // Keep and not Cancel, because the reminder armed earlier has already fired.
  EXPECT_EQ(draft.on_save_status(), RetryTimerAction::Keep);
  EXPECT_EQ(draft.pending_alert, PendingAlert::None);
  EXPECT_FALSE(draft.resume_pending);
  EXPECT_EQ(draft.snapshot().start, "23:30");
  draft.on_retry_timer();
  EXPECT_EQ(draft.pending_alert, PendingAlert::None) << "a timer after the phase became idle shows nothing";
}

// An outcome raises its alert even in the idle phase, where a status without one would clear it.
// The generation moves from 1 to 2 so that the second outcome is taken, and its alert replaces the
// first, which was never cleared.
TEST(SettingsDraft, RefusedPauseAndDestinationLimitBecomeTheirAlerts) {
  FakeCore core;
  DeliverySettingsDraft draft(core.hooks());
  core.status = {1, SaveOutcome::PauseRefused, SavePhase::Idle};
  draft.on_save_status();
  EXPECT_EQ(draft.pending_alert, PendingAlert::PauseRefused);
  core.status = {2, SaveOutcome::DestinationLimit, SavePhase::Idle};
  draft.on_save_status();
  EXPECT_EQ(draft.pending_alert, PendingAlert::DestinationLimit);
  draft.request_resume();
  EXPECT_TRUE(core.pauses.empty()) << "nothing to resume without a destination";
}

}  // namespace
}  // namespace nimbet::models
