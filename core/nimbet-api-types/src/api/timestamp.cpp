/*
 * Turns an RFC 3339 date and time into seconds since 1970-01-01 UTC plus nanoseconds, or into a
 * short error text. The parser moves a cursor once from left to right, and the first step that
 * fails ends the parse with its text. Date and time fields are range-checked only after the whole
 * text has matched the grammar, and only then does the calendar arithmetic run on them.
 */
#include "api/timestamp.hpp"

namespace nimbet::api {

namespace {

// Days from 1970-01-01 to the given proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end.
  y -= m <= 2;
  // Subtracting 399 makes the division round down for negative years, which keeps yoe within 0 to
  // 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
  // 719468 gives 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(unsigned y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12, as it indexes the table; the caller tests the month first in a
  // short-circuiting condition.
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool at_end() const { return pos_ >= s_.size(); }
  std::size_t pos() const { return pos_; }

  // Reads exactly n digits.
  std::expected<unsigned, std::string> digits(int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i) {
      if (at_end()) return std::unexpected(std::string("premature end of input"));
      char c = s_[pos_];
      if (c < '0' || c > '9') return std::unexpected(std::string("input contains invalid characters"));
      v = v * 10 + static_cast<unsigned>(c - '0');
      ++pos_;
    }
    return v;
  }

  std::expected<char, std::string> one_of(std::string_view allowed) {
    if (at_end()) return std::unexpected(std::string("premature end of input"));
    char c = s_[pos_];
    if (allowed.find(c) == std::string_view::npos) {
      return std::unexpected(std::string("input contains invalid characters"));
    }
    ++pos_;
    return c;
  }

  // Needs at_end() to be false, since the index is not checked here.
  char peek() const { return s_[pos_]; }
  void advance() { ++pos_; }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

std::expected<Timestamp, std::string> parse_rfc3339(std::string_view text) {
  Cursor c(text);
  auto year = c.digits(4);
  if (!year) return std::unexpected(year.error());
  if (auto e = c.one_of("-"); !e) return std::unexpected(e.error());
  auto month = c.digits(2);
  if (!month) return std::unexpected(month.error());
  if (auto e = c.one_of("-"); !e) return std::unexpected(e.error());
  auto day = c.digits(2);
  if (!day) return std::unexpected(day.error());
  if (auto e = c.one_of("Tt"); !e) return std::unexpected(e.error());
  auto hour = c.digits(2);
  if (!hour) return std::unexpected(hour.error());
  if (auto e = c.one_of(":"); !e) return std::unexpected(e.error());
  auto minute = c.digits(2);
  if (!minute) return std::unexpected(minute.error());
  if (auto e = c.one_of(":"); !e) return std::unexpected(e.error());
  auto second = c.digits(2);
  if (!second) return std::unexpected(second.error());

  std::uint32_t nanos = 0;
  if (!c.at_end() && c.peek() == '.') {
    c.advance();
    int n = 0;
    while (!c.at_end() && c.peek() >= '0' && c.peek() <= '9') {
      // Digits past the ninth are consumed but dropped, so the fraction is truncated, not rounded.
      if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(c.peek() - '0');
      ++n;
      c.advance();
    }
    if (n == 0) {
      return std::unexpected(std::string(c.at_end() ? "premature end of input" : "input contains invalid characters"));
    }
    // Scales short fractions to nanoseconds: ".5" leaves n at 1, and eight multiplications give
    // 500000000.
    for (; n < 9; ++n) nanos *= 10;
  }

  auto zone = c.one_of("Zz+-");
  if (!zone) return std::unexpected(zone.error());
  std::int64_t offset_seconds = 0;
  if (*zone == '+' || *zone == '-') {
    auto oh = c.digits(2);
    if (!oh) return std::unexpected(oh.error());
    if (auto e = c.one_of(":"); !e) return std::unexpected(e.error());
    auto om = c.digits(2);
    if (!om) return std::unexpected(om.error());
    if (*oh > 23 || *om > 59) return std::unexpected(std::string("input is out of range"));
    offset_seconds = (static_cast<std::int64_t>(*oh) * 60 + *om) * 60;
    if (*zone == '-') offset_seconds = -offset_seconds;
  }
  if (!c.at_end()) return std::unexpected(std::string("trailing input"));

  // Second 60 is accepted in any minute and carries over in the sum below: 23:59:60 yields the
  // same seconds as 00:00:00 of the next day.
  if (*year < 1 || *month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 60) {
    return std::unexpected(std::string("input is out of range"));
  }
  std::int64_t days = days_from_civil(*year, *month, *day);
  std::int64_t secs = days * 86400 + static_cast<std::int64_t>(*hour) * 3600 + *minute * 60 + *second;
  // Local time minus its offset is UTC: 12:00:00+02:00 has an offset of 7200 and becomes 10:00:00
  // UTC.
  return Timestamp{secs - offset_seconds, nanos};
}

}  // namespace nimbet::api
