// White space and local times of notification texts.
#include "ui/interim_texts.hpp"

#include <memory>

namespace nimbet::ui::interim {
namespace {

// Cleans up white space in UTF-8 text and formats a point in time for a time zone.
// collapse_whitespace() accepts malformed bytes and copies them through, while trim_whitespace()
// needs valid UTF-8, so format_local_time() validates its result before trimming it. Both share
// the one list of white space characters here.
bool white_space(gunichar c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trim_whitespace(std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (begin < end && white_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    // Steps back a whole character, as the last byte may be the tail of a multi-byte one.
    const char* last = g_utf8_find_prev_char(begin, end);
    if (!last || !white_space(g_utf8_get_char(last))) break;
    end = last;
  }
  return std::string(begin, end);
}

}  // namespace

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  // A space is written when the next visible character arrives, not when it is read, which drops
  // it at both ends: "  a \t b " gives "a b".
  bool pending_space = false;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    // -1 marks an invalid sequence and -2 an incomplete one. One byte is copied as visible text
    // and decoding resumes at the next, so the loop advances on bad input too.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      if (pending_space && !out.empty()) out += ' ';
      pending_space = false;
      out += *p++;
      continue;
    }
    const char* next = g_utf8_next_char(p);
    if (white_space(c)) {
      pending_space = true;
    } else {
      if (pending_space && !out.empty()) out += ' ';
      pending_space = false;
      out.append(p, next);
    }
    p = next;
  }
  return out;
}

std::string format_local_time(TimePoint time, GTimeZone* zone, const char* format) {
  if (!zone || !format) return {};
  std::unique_ptr<GDateTime, decltype(&g_date_time_unref)> utc(g_date_time_new_from_unix_utc(time.seconds),
                                                               g_date_time_unref);
  if (!utc) return {};
  std::unique_ptr<GDateTime, decltype(&g_date_time_unref)> local(g_date_time_to_timezone(utc.get(), zone),
                                                                 g_date_time_unref);
  if (!local) return {};
  char* formatted = g_date_time_format(local.get(), format);
  if (!formatted) return {};
  std::string out = g_utf8_validate(formatted, -1, nullptr) ? trim_whitespace(formatted) : std::string();
  g_free(formatted);
  return out;
}

}  // namespace nimbet::ui::interim
