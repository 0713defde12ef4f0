// How a priority is shown beside its name in the facet pane and the detail pane: its glyph, the style
// class that colours it and the message key of its name.
#pragma once

#include <glib/gi18n-lib.h>

#include <string_view>

#include "store/records.hpp"

namespace nimbet::ui {

struct PriorityLook {
  std::string_view key;    // message key of the priority's name
  std::string_view glyph;  // one or two arrows, or the em dash
  std::string_view style;  // "dim-label", "warning" or "error"
  bool operator==(const PriorityLook&) const = default;
};

constexpr PriorityLook priority_look(Priority priority) {
  switch (priority) {
    case Priority::very_low: return {N_("priority_very_low"), "\u2193\u2193", "dim-label"};
    case Priority::moderate: return {N_("priority_moderate"), "\u2193", "dim-label"};
    case Priority::normal: return {N_("priority_normal"), "\u2014", "dim-label"};
    case Priority::high: return {N_("priority_high"), "\u2191", "warning"};
    case Priority::emergency: return {N_("priority_emergency"), "\u2191\u2191", "error"};
  }
  return {N_("priority_normal"), "\u2014", "dim-label"};
}

}  // namespace nimbet::ui
