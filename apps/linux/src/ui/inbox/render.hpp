// What one inbox row shows, made of ready texts: `render_row` does all the text work (white
// space, translation, dates, the link host, the accessible announcement) once per record, so equal
// records give equal `Rendered` values and the pane rebinds only rows whose value changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "inbox.hpp"
#include "ui/day_clock.hpp"

namespace nimbet::ui {

// The arrow shown for a raised priority.
struct PriorityMark {
  std::string_view name;   // message key of the priority's name
  std::string_view glyph;  // "↑" or "↑↑"
  std::string_view style;  // CSS class: "warning" or "error"
  bool operator==(const PriorityMark&) const = default;
};

// The mark of high and emergency; none for the other priorities.
std::optional<PriorityMark> priority_mark(Priority priority);

struct Rendered {
  std::int64_t id = 0;
  DaySection section = DaySection::Earlier;
  std::string event;                       // white space collapsed
  std::optional<std::string> description;  // white space collapsed; none when absent or blank
  std::string application;                 // white space collapsed
  std::string compact_meta;                // FSI application PDI, or application and description as a list
  std::string priority;                    // the translated priority name; empty without a mark
  std::optional<std::string> host;         // the link host of the url
  std::string time;
  bool unread = false;
  std::optional<PriorityMark> mark;
  std::string announcement;  // the row's accessible description
  bool operator==(const Rendered&) const = default;
};

Rendered render_row(const NotificationRecord& record, DaySection section, const DayClock& clock);

// Everything `render_row` reads: equal keys give equal `Rendered` values, so a list can skip the
// text work for a record it rendered before (the locale does not change while the program runs).
struct RenderKey {
  NotificationRecord record;
  DaySection section = DaySection::Earlier;
  const char* time_format = nullptr;  // the message key of the time's format (a static text)
  std::string zone;                   // the time zone's identifier
  bool operator==(const RenderKey&) const = default;
};

RenderKey render_key(const NotificationRecord& record, DaySection section, const DayClock& clock);
// Whether the key belongs to these inputs, without building a key.
bool key_matches(const RenderKey& key, const NotificationRecord& record, DaySection section,
    const DayClock& clock);

// Every run of Unicode White_Space becomes one U+0020; the ends are trimmed.
std::string collapse_whitespace(std::string_view text);

// The point in time (whole seconds) in the zone, formatted by a GDateTime format and trimmed; empty
// when the zone, the format or the date is refused.
std::string format_local_time(TimePoint time, GTimeZone* zone, const char* format);

}  // namespace nimbet::ui
