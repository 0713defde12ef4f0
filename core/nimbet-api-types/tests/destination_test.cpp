// Destination records, their bodies and the settings conversion.
#include <gtest/gtest.h>

#include "api/read.hpp"
#include "api/write.hpp"
#include "read_support.hpp"

namespace nimbet::api {
namespace {

using testing::expect_outcomes;
using testing::read_ok;

// quiet_hours and sounds are inserted as raw JSON, so null or [] can be tried, while type is plain
// text that gets its quotes here. The quiet_hours value starts at column 93, and at 105 the sounds
// value if the former is "{}"; any change to this text shifts the columns expected below.
std::string destination_with(std::string_view quiet_hours, std::string_view sounds,
                             std::string_view type = "linux") {
  return R"({"confirmed":true,"dnd":false,"id":5,"min_priority":"moderate","paused":false,"quiet_hours":)" +
         std::string(quiet_hours) + R"(,"sounds":)" + std::string(sounds) + R"(,"type":")" +
         std::string(type) + "\"}";
}

TEST(DestinationReading, AnswerReadsIntoItsRecords) {
  const auto d = read_ok<Destination>(destination_with(
      R"({"enabled":true,"start":"22:00","end":"07:00","utc_offset":-300,"allow_emergency":true})",
      R"({"high":"chime","emergency":"bleep","normal":null})"));
  EXPECT_TRUE(d.confirmed);
  EXPECT_EQ(d.id, 5);
  EXPECT_EQ(d.min_priority, Priority::moderate);
  EXPECT_EQ(d.type, DestinationType::linux);
  EXPECT_TRUE(d.quiet_hours.enabled && d.quiet_hours.allow_emergency);
  EXPECT_EQ(d.quiet_hours.start->str(), "22:00");
  EXPECT_EQ(d.quiet_hours.end->str(), "07:00");
  EXPECT_EQ(d.quiet_hours.utc_offset, -300);
  EXPECT_EQ(d.sounds.high, Sound::chime);  // by name: chime stays chime
  EXPECT_EQ(d.sounds.emergency, Sound::bleep);
  EXPECT_EQ(d.sounds.normal, std::nullopt);
  // All members of both nested records may be absent, so {} and [] alike give the defaults.
  // "unknown" is a listed type of its own, not a fallback for unlisted ones.
  const auto empty = read_ok<Destination>(destination_with("{}", "[]", "unknown"));
  EXPECT_EQ(empty.quiet_hours, QuietHours{});
  EXPECT_EQ(empty.sounds, SoundSet{});
  EXPECT_EQ(empty.type, DestinationType::unknown);
  EXPECT_EQ(read_ok<Destination>(destination_with("[]", "{}")).quiet_hours, QuietHours{});
}

TEST(DestinationReading, EdgeCases) {
  // quiet_hours and sounds may be empty but neither missing nor null. Within quiet_hours, start
  // may be null, while enabled may be left out but not null. "24:00" exceeds the last hour and
  // "7:00" lacks its leading zero; both are reported at the opening quote of the text, for start
  // at column 102. An unlisted type or sound is refused with the full list of names.
  expect_outcomes<Destination>({
      {destination_with("{}", "{}", "fax"),
       "unknown variant `fax`, expected one of `unknown`, `ios`, `mac`, `android`, `linux`, `windows`, "
       "`web`, "
       "`slack`, `discord`, `telegram`, `forward`, `email`, `webhook`, `teams`, `pagerduty`, `jsm_ops`, "
       "`mattermost`, `rocketchat` at line 1 column 115"},
      {destination_with("null", "{}"), "invalid type: null, expected struct QuietHours at line 1 column 93"},
      {destination_with("{}", "null"), "invalid type: null, expected struct SoundSet at line 1 column 105"},
      {R"({"confirmed":true,"dnd":false,"id":5,"min_priority":"moderate","paused":false,"sounds":{},"type":"linux"})",
       "missing field `quiet_hours` at line 1 column 105"},
      {R"({"confirmed":true,"dnd":false,"id":5,"min_priority":"moderate","paused":false,"quiet_hours":{},"type":"linux"})",
       "missing field `sounds` at line 1 column 110"},
      {destination_with(R"({"start":null})", "{}"), "ok"},
      {destination_with(R"({"start":"24:00"})", "{}"),
       "doesn't match pattern \"^([01][0-9]|2[0-3]):[0-5][0-9]$\" at line 1 column 102"},
      {destination_with(R"({"end":"7:00"})", "{}"),
       "doesn't match pattern \"^([01][0-9]|2[0-3]):[0-5][0-9]$\" at line 1 column 100"},
      {destination_with(R"({"enabled":null})", "{}"),
       "invalid type: null, expected a boolean at line 1 column 104"},
      {destination_with("{}", R"({"normal":"gong"})"),
       "unknown variant `gong`, expected one of `elysium`, `rezso`, `vibrate`, `none`, `bidi`, `beep`, "
       "`bleep`, "
       "`chime` at line 1 column 115"},
      {R"([true,false,5,"high",false,[],[],"linux"])", "ok"},
      {R"([true,false,5,"high",false,[],[]])",
       "invalid length 7, expected struct Destination with 8 elements at line 1 column 33"},
  });
}

TEST(DestinationWriting, BodiesAreCompactAndAlphabetical) {
  EXPECT_EQ(to_json(SoundSet{}), "{}");
  // A null that was read isn't written back: it became an empty optional, which leaves its member
  // out.
  EXPECT_EQ(to_json(read_ok<SoundSet>(R"({"normal":null})")), "{}");
  SoundSet sounds;
  // Assigned in reverse, to show that the output order comes from the writer and not from the
  // assignments.
  sounds.very_low = Sound::none;
  sounds.emergency = Sound::chime;
  EXPECT_EQ(to_json(sounds), R"({"emergency":"chime","very_low":"none"})");
  // The two booleans are written even when false, unlike the optional members.
  EXPECT_EQ(to_json(QuietHours{}), R"({"allow_emergency":false,"enabled":false})");
  EXPECT_EQ(to_json(PauseDestinationInput{true}), R"({"paused":true})");
  EXPECT_EQ(to_json(RegisterDestinationInput{.device = NonEmptyName::from_str("dev-1").value(),
                                             .name = NonEmptyName::from_str("Work laptop").value(),
                                             .type = DevicePlatform::linux, .variant = std::nullopt}),
            R"({"device":"dev-1","name":"Work laptop","type":"linux"})");
  // Without a name the member disappears, and the variant is written as its wire text.
  EXPECT_EQ(to_json(RegisterDestinationInput{.device = NonEmptyName::from_str("d").value(), .name = std::nullopt,
                                             .type = DevicePlatform::mac, .variant = MacVariant::app_store}),
            R"({"device":"d","type":"mac","variant":"app_store"})");
}

TEST(SettingsConversion, BuildsTheSaveBody) {
  SettingsBody body{
      .dnd = true, .min_priority = Priority::high, .quiet_hours = std::nullopt, .sounds = std::nullopt};
  // Sections that are nullopt in the settings leave no key in the body at all.
  EXPECT_EQ(to_json(UpdateDestinationInput::build(body, "dev-1").value()),
            R"({"device":"dev-1","dnd":true,"min_priority":"high"})");

  // The settings hold start and end as plain texts; build turns them into TimeOfDay values and
  // fails if one doesn't match. Here both pass and come out unchanged.
  body.quiet_hours = SettingsQuietHours{
      .enabled = true, .allow_emergency = true, .start = "22:00", .end = "07:30", .utc_offset = -300};
  body.sounds = SoundSet{};
  body.sounds->emergency = Sound::bleep;
  EXPECT_EQ(
      to_json(UpdateDestinationInput::build(body, "dev-1").value()),
      R"({"device":"dev-1","dnd":true,"min_priority":"high","quiet_hours":{"allow_emergency":true,)"
      R"("enabled":true,"end":"07:30","start":"22:00","utc_offset":-300},"sounds":{"emergency":"bleep"}})");
  // An engaged but empty set differs from nullopt: the key is written with an empty object.
  body.sounds = SoundSet{};
  EXPECT_NE(to_json(UpdateDestinationInput::build(body, "dev-1").value()).find(R"("sounds":{})"),
            std::string::npos);
}

TEST(SettingsConversion, FailuresInOrder) {
  const std::string pattern = "doesn't match pattern \"^([01][0-9]|2[0-3]):[0-5][0-9]$\"";
  // Folds success and failure into one text, so that a table row can expect either "ok" or the
  // exact message.
  auto error_of = [](const SettingsQuietHours& q, std::string_view device = "dev") {
    SettingsBody body{
        .dnd = false, .min_priority = Priority::normal, .quiet_hours = q, .sounds = std::nullopt};
    auto r = UpdateDestinationInput::build(body, device);
    return r ? std::string("ok") : r.error().message;
  };
  struct Case {
    SettingsQuietHours quiet;
    std::string device;
    std::string expected;
  };
  // Enabled quiet hours need both bounds. A bound that is given must match the pattern even when
  // quiet hours are disabled, as "late" shows. The device is checked before the quiet hours: with
  // 256 characters or none its message wins, although start is bad and end is missing in the same
  // rows.
  const Case cases[] = {
      {{.enabled = true, .start = "22:00"}, "dev", "enabled quiet hours require both start and end"},
      {{.enabled = true, .end = "07:00"}, "dev", "enabled quiet hours require both start and end"},
      {{.enabled = true, .start = "22:00", .end = "7:00"}, "dev", pattern},
      {{.enabled = false, .start = "late"}, "dev", pattern},
      {{.enabled = true, .start = "x"}, std::string(256, 'd'), "longer than 255 characters"},
      {{.enabled = true, .start = "x"}, "", "shorter than 1 characters"},
      {{.enabled = false}, "dev", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.quiet, c.device), c.expected) << c.expected;

  // Disabled quiet hours need no bounds, and the offset and the emergency flag are kept. value()
  // throws if the conversion failed, which would fail the test here.
  auto off = QuietHours::from_settings({.enabled = false, .allow_emergency = true, .utc_offset = 60}).value();
  EXPECT_EQ(to_json(off), R"({"allow_emergency":true,"enabled":false,"utc_offset":60})");
  // Bounds given while disabled are kept as well, so switching quiet hours off doesn't lose the
  // times.
  auto off_kept = QuietHours::from_settings({.enabled = false, .start = "21:00", .end = "06:00"}).value();
  EXPECT_EQ(off_kept.start->str(), "21:00");
  EXPECT_EQ(off_kept.end->str(), "06:00");
}

}  // namespace
}  // namespace nimbet::api
