/*
 * Checks the plain value types of the delivery settings: sound conversion between the service's
 * enum and the core's, lookup of sounds by priority, equality of edits, and the outcome shown for
 * a failed save.
 */
#include <gtest/gtest.h>

#include <vector>

#include "error.hpp"
#include "settings.hpp"

namespace nimbet {
namespace {

TEST(DeliverySettings, SoundsConvertByNameNotOrdinal) {
  // Casting each index of the wire table yields each service sound in turn. Comparing texts
  // catches a conversion that merely casts, since the two enums may order their sounds
  // differently.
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
  EXPECT_EQ(static_cast<int>(Sound::Bleep), 7);
}

TEST(DeliverySettings, SoundSetIsIndexedByPriority) {
  SoundSet s;
  s[api::Priority::very_low] = Sound::Beep;
  s[api::Priority::emergency] = Sound::None;
  EXPECT_EQ(s.very_low, Sound::Beep);
  EXPECT_EQ(s.emergency, Sound::None);
  // An untouched priority holds no value, which differs from Sound::None above.
  EXPECT_EQ(s.moderate, std::nullopt);
}

TEST(DeliverySettings, EditsCompareEveryFieldAndAbsentSoundsEqualOnlyAbsent) {
  SettingsEdit a;
  a.quiet_hours = {"22:00", "07:00", -300, true, false};
  SettingsEdit b = a;
  EXPECT_EQ(a, b);
  b.sounds.high = Sound::None;  // "none" is a sound, not the absence of one
  EXPECT_NE(a, b);
  b = a;
  b.quiet_hours.allow_emergency = true;
  EXPECT_NE(a, b);
}

// Two errors have outcomes of their own; the others tried fall back to Failed.
TEST(DeliverySettings, SaveOutcomeOfAFailure) {
  EXPECT_EQ(save_outcome_for(NimbetError::pause_not_clearable("x")), SaveOutcome::PauseRefused);
  EXPECT_EQ(save_outcome_for(NimbetError::destination_limit_reached("x")), SaveOutcome::DestinationLimit);
  EXPECT_EQ(save_outcome_for(NimbetError::server_error("x")), SaveOutcome::Failed);
  EXPECT_EQ(save_outcome_for(NimbetError::no_destination()), SaveOutcome::Failed);
  EXPECT_EQ(SaveStatus{}, (SaveStatus{0, std::nullopt, SavePhase::Idle}));
}

}  // namespace
}  // namespace nimbet
