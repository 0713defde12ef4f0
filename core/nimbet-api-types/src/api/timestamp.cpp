#include "api/timestamp.hpp"

namespace nimbet::api {

namespace {

// Days from 1970-01-01 to the given proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(unsigned y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

namespace {

enum class Fault : std::uint8_t { none, premature_end, invalid_character, out_of_range, trailing };

const char* fault_text(Fault f) {
  switch (f) {
    case Fault::premature_end:
      return "premature end of input";
    case Fault::invalid_character:
      return "input contains invalid characters";
    case Fault::out_of_range:
      return "input is out of range";
    case Fault::trailing:
      return "trailing input";
    case Fault::none:
      break;
  }
  return "";
}

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  bool at_end() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }
  void advance() { ++pos_; }

  // Reads exactly n digits into `value`.
  Fault digits(int n, unsigned& value) {
    value = 0;
    for (int i = 0; i < n; ++i) {
      if (at_end()) return Fault::premature_end;
      unsigned d = static_cast<unsigned char>(s_[pos_]) - unsigned{'0'};
      if (d > 9) return Fault::invalid_character;
      value = value * 10 + d;
      ++pos_;
    }
    return Fault::none;
  }

  Fault one_of(char a, char b = '\0') {
    if (at_end()) return Fault::premature_end;
    char c = s_[pos_];
    if (c != a && (b == '\0' || c != b)) return Fault::invalid_character;
    ++pos_;
    return Fault::none;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

// Two digits at text[i], or -1.
int two_digits(std::string_view text, std::size_t i) {
  unsigned a = static_cast<unsigned char>(text[i]) - unsigned{'0'};
  unsigned b = static_cast<unsigned char>(text[i + 1]) - unsigned{'0'};
  return a <= 9 && b <= 9 ? static_cast<int>(a * 10 + b) : -1;
}

Fault parse(std::string_view text, Timestamp& out) {
  // The common form "YYYY-MM-DDTHH:MM:SS" then the fraction and zone; anything else goes the
  // careful way below, which also names the fault.
  if (text.size() >= 20 && text[4] == '-' && text[7] == '-' && (text[10] == 'T' || text[10] == 't') &&
      text[13] == ':' && text[16] == ':') {
    int y1 = two_digits(text, 0), y2 = two_digits(text, 2), mo = two_digits(text, 5), d = two_digits(text, 8);
    int h = two_digits(text, 11), mi = two_digits(text, 14), se = two_digits(text, 17);
    if (y1 >= 0 && y2 >= 0 && mo >= 0 && d >= 0 && h >= 0 && mi >= 0 && se >= 0) {
      unsigned year = static_cast<unsigned>(y1 * 100 + y2);
      std::size_t i = 19;
      std::uint32_t nanos = 0;
      bool ok = true;
      if (text[i] == '.') {
        ++i;
        int n = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
          if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[i] - '0');
          ++n;
          ++i;
        }
        ok = n > 0;
        for (; n < 9; ++n) nanos *= 10;
      }
      if (ok && i + 1 == text.size() && (text[i] == 'Z' || text[i] == 'z') && year >= 1 && mo >= 1 &&
          mo <= 12 && d >= 1 && static_cast<unsigned>(d) <= days_in_month(year, static_cast<unsigned>(mo)) &&
          h <= 23 && mi <= 59 && se <= 60) {
        std::int64_t days = days_from_civil(year, static_cast<unsigned>(mo), static_cast<unsigned>(d));
        out = Timestamp{days * 86400 + h * 3600 + mi * 60 + se, nanos};
        return Fault::none;
      }
    }
  }
  Scanner c(text);
  unsigned year, month, day, hour, minute, second;
  Fault f;
  if ((f = c.digits(4, year)) != Fault::none || (f = c.one_of('-')) != Fault::none ||
      (f = c.digits(2, month)) != Fault::none || (f = c.one_of('-')) != Fault::none ||
      (f = c.digits(2, day)) != Fault::none || (f = c.one_of('T', 't')) != Fault::none ||
      (f = c.digits(2, hour)) != Fault::none || (f = c.one_of(':')) != Fault::none ||
      (f = c.digits(2, minute)) != Fault::none || (f = c.one_of(':')) != Fault::none ||
      (f = c.digits(2, second)) != Fault::none) {
    return f;
  }
  std::uint32_t nanos = 0;
  if (!c.at_end() && c.peek() == '.') {
    c.advance();
    int n = 0;
    while (!c.at_end() && c.peek() >= '0' && c.peek() <= '9') {
      if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(c.peek() - '0');
      ++n;
      c.advance();
    }
    if (n == 0) return c.at_end() ? Fault::premature_end : Fault::invalid_character;
    for (; n < 9; ++n) nanos *= 10;
  }
  if (c.at_end()) return Fault::premature_end;
  char zone = c.peek();
  std::int64_t offset_seconds = 0;
  if (zone == 'Z' || zone == 'z') {
    c.advance();
  } else if (zone == '+' || zone == '-') {
    c.advance();
    unsigned oh, om;
    if ((f = c.digits(2, oh)) != Fault::none || (f = c.one_of(':')) != Fault::none ||
        (f = c.digits(2, om)) != Fault::none) {
      return f;
    }
    if (oh > 23 || om > 59) return Fault::out_of_range;
    offset_seconds = (static_cast<std::int64_t>(oh) * 60 + om) * 60;
    if (zone == '-') offset_seconds = -offset_seconds;
  } else {
    return Fault::invalid_character;
  }
  if (!c.at_end()) return Fault::trailing;

  if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return Fault::out_of_range;
  }
  std::int64_t days = days_from_civil(year, month, day);
  std::int64_t secs = days * 86400 + static_cast<std::int64_t>(hour) * 3600 + minute * 60 + second;
  out = Timestamp{secs - offset_seconds, nanos};
  return Fault::none;
}

}  // namespace

std::expected<Timestamp, std::string> parse_rfc3339(std::string_view text) {
  Timestamp t;
  if (Fault f = parse(text, t); f != Fault::none) return std::unexpected(std::string(fault_text(f)));
  return t;
}

}  // namespace nimbet::api
