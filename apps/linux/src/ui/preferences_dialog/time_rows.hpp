// The quiet-hours time rows' arithmetic, without widgets: a stored "HH:MM" shown on a 12-hour or
// 24-hour clock, the entered values read back into "HH:MM", and the meridiem labels of the locale.
//
//   shown_time(22, 0, true)      -> 10 : 00, post meridiem
//   read_time(12, 0, Meridiem::Ante) -> "00:00"
#pragma once

#include <cstdint>
#include <string>

namespace nimbet::ui::preferences {

// The toggle of a 12-hour row: index 0 ante meridiem, 1 post meridiem; None on a 24-hour clock
// (or when no toggle is active).
enum class Meridiem : std::uint8_t { Ante, Post, None };

struct ShownTime {
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  Meridiem meridiem = Meridiem::None;
  bool operator==(const ShownTime&) const = default;
};

// Hour 0..23 and minute as the row shows them.
ShownTime shown_time(std::uint32_t hour, std::uint32_t minute, bool twelve_hour);

// The meridiem of a toggle group's active index on a 12-hour clock.
Meridiem meridiem_of_index(std::uint32_t active, bool twelve_hour);

// The entered hour (1..12 or 0..23, as a spin value) and minute as "HH:MM".
std::string read_time(double hour, double minute, Meridiem meridiem);

// The spin buttons' text: the value as a whole number of at least two digits.
std::string two_digits(double value);

// The locale's ante- and post-meridiem texts ("%p" of 2001-01-01 09:00 and 13:00 UTC); empty when
// formatting fails.
std::string ante_meridiem_label();
std::string post_meridiem_label();

}  // namespace nimbet::ui::preferences
