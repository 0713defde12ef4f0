// RFC 3339 timestamps held as a UTC instant to the nanosecond.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace nimbet::api {

// Seconds since 1970-01-01T00:00:00Z (negative before) and the nanoseconds within that second, so
// that every instant from year 0001 to 9999 is held exactly (a nanosecond system_clock time point
// would end in 2262).
struct Timestamp {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;  // 0 to 999,999,999

  // Whole milliseconds since the epoch, rounded down (towards the past).
  std::int64_t unix_millis() const { return seconds * 1000 + static_cast<std::int64_t>(nanoseconds / 1'000'000); }

  auto operator<=>(const Timestamp&) const = default;
};

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)" (a lower-case t or z is accepted as RFC
// 3339 allows; the fraction may have any number of digits and is cut after nine). Years 0001 to
// 9999; a second of 60 (a leap second) is taken as the first instant of the next minute. Errors:
// "premature end of input", "input contains invalid characters", "input is out of range",
// "trailing input".
std::expected<Timestamp, std::string> parse_rfc3339(std::string_view text);

}  // namespace nimbet::api
