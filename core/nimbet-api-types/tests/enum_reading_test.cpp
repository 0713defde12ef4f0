// Enumerations read from JSON text inside records, and written.
#include <gtest/gtest.h>

#include "api/read.hpp"
#include "api/write.hpp"
#include "read_support.hpp"

namespace nimbet::api {
namespace {

using testing::expect_outcomes;
using testing::read_ok;

// Tail of the unknown-variant message for priorities. Messages are compared whole, so the names
// and their order here must both match what the reader lists.
constexpr std::string_view kPriorities = "one of `very_low`, `moderate`, `normal`, `high`, `emergency`";

// Puts raw JSON text in as the last member. The fixed text before it is 79 bytes long, so the
// value under test starts at column 80; changing that text shifts the columns expected in the
// table below.
std::string notification_with(std::string_view priority) {
  return R"({"application":"a","date":"2024-01-01T00:00:00Z","event":"e","id":1,"priority":)" +
         std::string(priority) + "}";
}

// A required enumeration reads from a string or from an object whose single member is named after
// the variant and holds null. In {"emergency":1} the brace is column 80 and the key fills 81 to
// 91, so the bad 1 is reported at 93. With two members the error sits at the second key, column
// 98.
TEST(EnumerationReading, StringAndSingleMemberObjectForms) {
  struct Case {
    std::string_view priority;
    std::string expected;
  };
  const std::string unknown = "unknown variant `";
  const Case cases[] = {
      {R"("high")", "ok"},
      {R"("\u0068igh")", "ok"},
      {R"({"emergency":null})", "ok"},
      {R"( { "emergency" : null } )", "ok"},
      {R"("Normal")", unknown + "Normal`, expected " + std::string(kPriorities) + " at line 1 column 80"},
      {R"(" normal")", unknown + " normal`, expected " + std::string(kPriorities) + " at line 1 column 80"},
      {R"({"loud":null})", unknown + "loud`, expected " + std::string(kPriorities) + " at line 1 column 81"},
      {R"({"emergency":1})", "invalid type: integer `1`, expected unit at line 1 column 93"},
      {R"({"emergency":null,"high":null})", "expected `}` at line 1 column 98"},
      {R"({})", "expected value at line 1 column 81"},
      {"null", "expected value at line 1 column 80"},
      {"3", "expected value at line 1 column 80"},
      {R"(["high"])", "expected value at line 1 column 80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::read_outcome<Notification>(notification_with(c.priority)), c.expected) << c.priority;
  }
  // An outcome of ok says nothing about the value, so two accepted forms are read again to check
  // which variant came out.
  EXPECT_EQ(read_ok<Notification>(notification_with(R"({"emergency":null})")).priority, Priority::emergency);
  EXPECT_EQ(read_ok<Notification>(notification_with(R"("\u0068igh")")).priority, Priority::high);
}

TEST(EnumerationReading, EachEnumerationListsItsOwnTexts) {
  // A lone variant is named straight after "expected", while three are introduced by "one of".
  expect_outcomes<DeviceTokenOutput>({
      {R"({"access_token":"t","token_type":"Bearer"})", "ok"},
      {R"({"access_token":"t","token_type":"bearer"})",
       "unknown variant `bearer`, expected `Bearer` at line 1 column 34"},
  });
  expect_outcomes<NextPull>({
      {R"({"delay_ms":1,"when":"later"})",
       "unknown variant `later`, expected one of `immediately`, `withheld`, `routinely` at line 1 column 22"},
  });
  EXPECT_EQ(read_ok<NextPull>(R"({"delay_ms":1,"when":"withheld"})").when, NextPullWhen::withheld);
}

// Null means absent only because these fields are optional; the required priority above rejects
// it. The object form works in an optional field too.
TEST(EnumerationReading, OptionalEnumerationNullIsAbsent) {
  auto s = read_ok<SoundSet>(R"({"normal":null,"high":"chime","very_low":{"bleep":null}})");
  EXPECT_EQ(s.normal, std::nullopt);
  EXPECT_EQ(s.high, Sound::chime);
  EXPECT_EQ(s.very_low, Sound::bleep);
}

// to_json adds the JSON quotes, while fmt gives the bare wire text.
TEST(EnumerationWriting, WireTextAsJsonString) {
  EXPECT_EQ(to_json(Priority::high), "\"high\"");
  EXPECT_EQ(fmt(Priority::high), "high");
  EXPECT_EQ(to_json(DevicePlatform::linux), "\"linux\"");
  EXPECT_EQ(to_json(MacVariant::developer_id), "\"developer_id\"");
}

}  // namespace
}  // namespace nimbet::api
