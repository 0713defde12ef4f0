/*
 * Checks the conversions between the service's delivery settings and the core's own records.
 * Sounds are matched by name, so the two enums need not share an order. A destination is read from
 * JSON and compared whole with an expected record, and sound sets are written back to JSON.
 * Smaller tests cover access by priority, equality of edits and the save outcome chosen for an
 * error.
 */
#include <gtest/gtest.h>

#include <vector>

#include "api/read.hpp"
#include "api/write.hpp"
#include "error.hpp"
#include "delivery_settings_records.hpp"

namespace nimbet {
namespace {

TEST(DeliverySettings, SoundsConvertByNameNotOrdinal) {
  // The cast relies on the table having one text per enumerator, numbered from zero. A sound added
  // there is then covered without a change here.
  for (std::size_t i = 0; i < api::EnumWire<api::Sound>::texts.size(); ++i) {
    auto service = static_cast<api::Sound>(i);
    Sound core = core_sound(service);
    EXPECT_EQ(to_string(core), api::to_wire(service));
    EXPECT_EQ(api_sound(core), service);
  }
  EXPECT_EQ(core_sound(api::Sound::chime), Sound::Chime);
  EXPECT_EQ(api_sound(Sound::Bleep), api::Sound::bleep);
  // The core's order: chime before bleep.
  EXPECT_EQ(static_cast<int>(Sound::Chime), 6);
  // Fixed ordinals catch a reordering of the core's enum, which the checks by name would let
  // through.
  EXPECT_EQ(static_cast<int>(Sound::Bleep), 7);
}

TEST(DeliverySettings, SoundSetIsIndexedByPriority) {
  SoundSet s;
  // Index and named field reach the same slot, and a priority never set stays absent rather than
  // Sound::None.
  s[api::Priority::very_low] = Sound::Beep;
  s[api::Priority::emergency] = Sound::None;
  EXPECT_EQ(s.very_low, Sound::Beep);
  EXPECT_EQ(s.emergency, Sound::None);
  EXPECT_EQ(s.moderate, std::nullopt);
}

TEST(DeliverySettings, EditsCompareEveryFieldAndAbsentSoundsEqualOnlyAbsent) {
  SettingsEdit a;
  a.quiet_hours = {.start = "22:00", .end = "07:00", .utc_offset = -300, .enabled = true, .allow_emergency = false};
  SettingsEdit b = a;
  EXPECT_EQ(a, b);
  b.sounds.high = Sound::None;  // "none" is a sound, not the absence of one
  EXPECT_NE(a, b);
  // Starting again from a makes allow_emergency the only difference in the next comparison.
  b = a;
  b.quiet_hours.allow_emergency = true;
  EXPECT_NE(a, b);
}

TEST(DeliverySettings, SaveOutcomeOfAFailure) {
  // Two refusals have outcomes of their own; a server error and a missing destination both end as
  // Failed.
  EXPECT_EQ(save_outcome_for(NimbetError::pause_not_clearable("x")), SaveOutcome::PauseRefused);
  EXPECT_EQ(save_outcome_for(NimbetError::destination_limit_reached("x")), SaveOutcome::DestinationLimit);
  EXPECT_EQ(save_outcome_for(NimbetError::server_error("x")), SaveOutcome::Failed);
  EXPECT_EQ(save_outcome_for(NimbetError::no_destination()), SaveOutcome::Failed);
  EXPECT_EQ(SaveStatus{}, (SaveStatus{.generation = 0, .phase = SavePhase::Idle}));
}

TEST(DeliverySettings, FromDestinationCopiesEveryFieldAndSoundsByName) {
  auto d = api::read_json<api::Destination>(std::string_view(
      R"({"confirmed":true,"dnd":false,"id":-9,"min_priority":"moderate","paused":true,)"
      R"("quiet_hours":{"allow_emergency":true,"enabled":true,"end":"07:00","start":"22:30",)"
      R"("utc_offset":-300},)"
      R"("sounds":{"high":"chime","emergency":"bleep","very_low":"none"},"type":"linux"})"));
  ASSERT_TRUE(d.has_value()) << d.error().message;
  DeliverySettings s = DeliverySettings::from_destination(*d);
  DeliverySettings expected;
  expected.id = -9;
  expected.confirmed = true;
  expected.dnd = false;
  expected.min_priority = api::Priority::moderate;
  expected.paused = true;
  expected.quiet_hours = {.enabled = true, .start = "22:30", .end = "07:00", .utc_offset = -300,
                          .allow_emergency = true};
  // Priorities missing from the JSON stay unset here, so the comparison also proves that none was
  // invented.
  expected.sounds.high = Sound::Chime;
  expected.sounds.emergency = Sound::Bleep;
  expected.sounds.very_low = Sound::None;
  expected.type = api::DestinationType::linux;
  EXPECT_EQ(s, expected);

  // Absent bounds and offset stay absent.
  auto bare = api::read_json<api::Destination>(std::string_view(
      R"({"confirmed":false,"dnd":true,"id":1,"min_priority":"high","paused":false,)"
      R"("quiet_hours":{},"sounds":{},"type":"unknown"})"));
  ASSERT_TRUE(bare.has_value()) << bare.error().message;
  DeliverySettings b = DeliverySettings::from_destination(*bare);
  // No default window is filled in at this step: an empty object equals a default record.
  EXPECT_EQ(b.quiet_hours, QuietHoursSettings{});
  EXPECT_EQ(b.sounds, SoundSet{});
  EXPECT_TRUE(b.dnd);
}

TEST(DeliverySettings, ServiceSoundsRoundTripUnchanged) {
  SoundSet core;
  core.emergency = Sound::Chime;
  core.high = Sound::Bleep;
  core.normal = Sound::Elysium;
  api::SoundSet service = api_sound_set(core);
  std::string text;
  api::write_json(text, service);
  // Unset priorities are left out instead of being written as null, which is why an empty set
  // becomes {}.
  EXPECT_EQ(text, R"({"emergency":"chime","high":"bleep","normal":"elysium"})");
  EXPECT_EQ(core_sound_set(service), core);
  std::string empty;
  api::write_json(empty, api_sound_set(SoundSet{}));
  EXPECT_EQ(empty, "{}");
}

}  // namespace
}  // namespace nimbet
