// The quiet-hours rows' hour cycle mapping and meridiem labels.
#include "ui/preferences_dialog/time_rows.hpp"

#include <glib.h>

#include <cmath>
#include <format>

namespace nimbet::ui::preferences {
namespace {

std::string format_p(gint64 unix_utc) {
  GDateTime* t = g_date_time_new_from_unix_utc(unix_utc);
  if (!t) return {};
  gchar* text = g_date_time_format(t, "%p");
  g_date_time_unref(t);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

std::int64_t whole(double v) { return static_cast<std::int64_t>(std::trunc(v)); }

}  // namespace

ShownTime shown_time(std::uint32_t hour, std::uint32_t minute, bool twelve_hour) {
  if (!twelve_hour) return {hour, minute, Meridiem::None};
  const std::uint32_t h = hour % 12;
  return {h == 0 ? 12 : h, minute, hour > 11 ? Meridiem::Post : Meridiem::Ante};
}

Meridiem meridiem_of_index(std::uint32_t active, bool twelve_hour) {
  if (!twelve_hour) return Meridiem::None;
  if (active == 0) return Meridiem::Ante;
  if (active == 1) return Meridiem::Post;
  return Meridiem::None;
}

std::string read_time(double hour, double minute, Meridiem meridiem) {
  std::int64_t h = whole(hour);
  if (meridiem == Meridiem::Ante) h %= 12;
  if (meridiem == Meridiem::Post) h = h % 12 + 12;
  return std::format("{:02}:{:02}", h, whole(minute));
}

std::string two_digits(double value) { return std::format("{:02}", whole(value)); }

std::string ante_meridiem_label() { return format_p(978339600); }
std::string post_meridiem_label() { return format_p(978354000); }

}  // namespace nimbet::ui::preferences
