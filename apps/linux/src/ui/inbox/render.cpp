// The presentation record of an inbox row.
#include "ui/inbox/render.hpp"

#include <glib.h>
#include <glib/gi18n-lib.h>

#include <memory>
#include <vector>

#include "i18n.hpp"
#include "ui/links.hpp"

namespace nimbet::ui {
namespace {

// 330 days: older Earlier rows show their year.
constexpr std::int64_t kYearShownAfter = 28'512'000;

// Unicode White_Space (the same list as link recognition).
bool white_space(gunichar c) {
  // U+200B, one past the 0x2000 to 0x200A range, is not in the set, so a zero width space counts
  // as text.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The text without its leading and trailing white space; inner runs stay as they are.
std::string trim_whitespace(std::string_view text) {
  // The text must be valid UTF-8, because the unchecked GLib calls below trust each lead byte for
  // the length. `format_local_time` validates before it calls.
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (begin < end && white_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    // White space can take several bytes, so the end moves back by whole characters. A null result
    // means no character starts before `end`.
    const char* last = g_utf8_find_prev_char(begin, end);
    if (!last || !white_space(g_utf8_get_char(last))) break;
    end = last;
  }
  return std::string(begin, end);
}

// Gives the untranslated message key: `N_` only marks the text for translation, and `render_row`
// looks it up with `_()`. Keep returning literals, since `key_matches` compares the pointers.
const char* time_format_key(const NotificationRecord& record, DaySection section, const DayClock& clock) {
  if (section != DaySection::Earlier) {
    return clock.h24 ? N_("inbox_time_of_day_format_24h") : N_("inbox_time_of_day_format_12h");
  }
  // A date in the future counts as recent. The limit itself does not: at 329 days the row shows
  // day and month, at exactly 330 days (330 * 86,400 = 28,512,000 seconds) it also shows the year.
  const bool recent = record.date.seconds > clock.now.seconds ||
                      clock.now.seconds - record.date.seconds < kYearShownAfter;
  return recent ? N_("inbox_day_and_month_format") : N_("inbox_day_month_and_year_format");
}

const char* zone_identifier(const DayClock& clock) {
  // The identifier belongs to the zone, and `render_key` copies it into a string. The empty text
  // stands in for a missing zone, so callers can build and compare strings without a null check.
  const char* id = clock.zone ? g_time_zone_get_identifier(clock.zone.get()) : nullptr;
  return id ? id : "";
}

}  // namespace

RenderKey render_key(const NotificationRecord& record, DaySection section, const DayClock& clock) {
  // `clock.now` and `clock.h24` enter the key only through the format they lead to. A key
  // therefore goes on matching as time passes, until an Earlier row crosses the 330 days and its
  // format changes.
  return RenderKey{record, section, time_format_key(record, section, clock), zone_identifier(clock)};
}

bool key_matches(const RenderKey& key, const NotificationRecord& record, DaySection section,
    const DayClock& clock) {
  // The format keys are static texts: the same key is the same pointer.
  return key.section == section && key.time_format == time_format_key(record, section, clock) &&
         key.record == record && key.zone == zone_identifier(clock);
}

std::optional<PriorityMark> priority_mark(Priority priority) {
  switch (priority) {
    case Priority::high:
      return PriorityMark{N_("priority_high"), "\u2191", "warning"};
    case Priority::emergency:
      return PriorityMark{N_("priority_emergency"), "\u2191\u2191", "error"};
    default:
      return std::nullopt;
  }
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  // Enough for any input, as a run of white space takes at least the one byte that replaces it.
  out.reserve(text.size());
  bool pending_space = false;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      // Not UTF-8: the byte is kept as it is, as a character of its own.
      if (pending_space && !out.empty()) out += ' ';
      pending_space = false;
      out += *p++;
      continue;
    }
    const char* next = g_utf8_next_char(p);
    if (white_space(c)) {
      pending_space = true;
    } else {
      // A space is written only once text follows it and text stands before it, which is what
      // trims both ends: "  a \t b " gives "a", then " b", and the last pending space is dropped.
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
  // GLib gives null for a time outside the years it can represent. The holder then frees nothing
  // and the result is empty.
  std::unique_ptr<GDateTime, decltype(&g_date_time_unref)> utc(g_date_time_new_from_unix_utc(time.seconds),
                                                               g_date_time_unref);
  if (!utc) return {};
  std::unique_ptr<GDateTime, decltype(&g_date_time_unref)> local(g_date_time_to_timezone(utc.get(), zone),
                                                                 g_date_time_unref);
  if (!local) return {};
  char* formatted = g_date_time_format(local.get(), format);
  if (!formatted) return {};
  // The check has to come before the trim, which reads the text unchecked. The trim removes the
  // padding some formats put before a one-digit number.
  std::string out = g_utf8_validate(formatted, -1, nullptr) ? trim_whitespace(formatted) : std::string();
  g_free(formatted);
  return out;
}

Rendered render_row(const NotificationRecord& record, DaySection section, const DayClock& clock) {
  Rendered r;
  r.id = record.id;
  r.section = section;
  r.event = collapse_whitespace(record.event);
  r.application = collapse_whitespace(record.application);
  if (record.description) {
    std::string description = collapse_whitespace(*record.description);
    // A description of nothing but white space becomes none, so it takes the same path as an
    // absent one in `compact_meta` below and in the row's bind.
    if (!description.empty()) r.description = std::move(description);
  }
  r.mark = priority_mark(record.priority);
  // `data()` can go to gettext as a C string only because each mark's name views a whole literal,
  // which ends in a NUL.
  if (r.mark) r.priority = _(r.mark->name.data());
  r.host = link_host(record.url);
  r.time = format_local_time(record.date, clock.zone.get(),
                             _(time_format_key(record, section, clock)));
  if (r.description) {
    r.compact_meta = i18n::join_list({r.application, *r.description}, false);
  } else {
    r.compact_meta = std::string(i18n::kFsi) + r.application + std::string(i18n::kPdi);
  }
  r.unread = !record.read;
  // The event is left out because the row's bind sets it as the accessible label, and this text as
  // the accessible description.
  r.announcement = i18n::join_list(
      {r.unread ? _("inbox_row_unread") : _("inbox_row_read"), r.application, r.priority, r.host.value_or(""),
          r.time},
      true);
  return r;
}

}  // namespace nimbet::ui
