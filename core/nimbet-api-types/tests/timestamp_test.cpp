/*
 * Covers parse_rfc3339, which turns a date text into whole seconds since 1970 in UTC plus
 * nanoseconds, or into an error text. One table lists texts with the instant they must give, the
 * other lists texts that must be refused with the exact reason. Offsets are applied during
 * parsing, so different spellings of one instant compare equal.
 */
#include <gtest/gtest.h>

#include "api/timestamp.hpp"

namespace nimbet::api {
namespace {

TEST(Timestamps, ReadAsUtcInstantsToTheNanosecond) {
  struct Case {
    std::string_view text;
    std::int64_t seconds;
    std::uint32_t nanos;
  };
  // Nanoseconds count forward even before 1970, so a moment just short of the epoch is -1 s plus
  // 999,999,999 ns. A tenth fractional digit is dropped, and second 60 becomes the first second of
  // the next day.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"2024-05-01T12:00:00+02:00", 1714557600, 0},
      {"2024-05-01T10:00:00Z", 1714557600, 0},
      {"2024-05-01T05:30:00-04:30", 1714557600, 0},
      {"2024-05-01t10:00:00.5z", 1714557600, 500'000'000},
      {"1969-12-31T23:59:59.999999999Z", -1, 999'999'999},
      {"1900-02-28T00:00:00Z", -2203977600, 0},
      {"0001-01-01T00:00:00Z", -62135596800, 0},
      {"9999-12-31T23:59:59.123456789Z", 253402300799, 123'456'789},
      {"2262-04-12T00:00:00Z", 9223372800, 0},  // beyond a nanosecond time_point
      {"2024-02-29T00:00:00.1234567891Z", 1709164800, 123'456'789},
      {"2016-12-31T23:59:60Z", 1483228800, 0},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.text);
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error();
    EXPECT_EQ(t->seconds, c.seconds) << c.text;
    EXPECT_EQ(t->nanoseconds, c.nanos) << c.text;
  }
  // Half a millisecond before the epoch rounds down: -1000 + 999 gives -1, where rounding toward
  // zero would give 0.
  EXPECT_EQ(parse_rfc3339("1969-12-31T23:59:59.9995Z")->unix_millis(), -1);
}

TEST(Timestamps, RefusesTextsThatAreNotRfc3339) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Well-formed fields with impossible values, such as 29 February 2023, year 0 or offset +24:00,
  // are out of range; a wrong shape, such as an offset without its colon, is an invalid character.
  const Case cases[] = {
      {"2024-05-01T10:00:00", "premature end of input"},
      {"2024-05-01", "premature end of input"},
      {"2024-05-01 10:00:00Z", "input contains invalid characters"},
      {"2024-5-01T10:00:00Z", "input contains invalid characters"},
      {"2024-05-01T10:00:00.Z", "input contains invalid characters"},
      {"2024-05-01T10:00:00+0200", "input contains invalid characters"},
      {"2024-05-01T10:00:00Zx", "trailing input"},
      {"2023-02-29T00:00:00Z", "input is out of range"},
      {"2024-13-01T00:00:00Z", "input is out of range"},
      {"2024-05-01T24:00:00Z", "input is out of range"},
      {"0000-01-01T00:00:00Z", "input is out of range"},
      {"2024-05-01T10:00:00+24:00", "input is out of range"},
      {"", "premature end of input"},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.text);
    ASSERT_FALSE(t.has_value()) << c.text;
    EXPECT_EQ(t.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace nimbet::api
