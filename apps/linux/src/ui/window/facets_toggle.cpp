// The facets toggle's icon, colour and accessible label.
#include "ui/window/facets_toggle.hpp"

#include <glib/gi18n-lib.h>

#include "i18n.hpp"

namespace nimbet::ui {

// Counts the selected rows across the sections and turns that count into the toggle's plain or
// accented look.
std::size_t selected_facets(const FacetCounts& facets) {
  std::size_t n = 0;
  for (const auto& section : facets.sections) {
    for (const auto& row : section.rows) n += row.selected ? 1 : 0;
  }
  return n;
}

FacetsToggleLook facets_toggle_look(const FacetCounts& facets, bool pane_shown) {
  // A shown pane forces 0: with three rows selected the toggle stays plain until the pane hides,
  // then its label counts 3.
  const std::size_t count = pane_shown ? 0 : selected_facets(facets);
  if (count < 1) return {false, "funnel-outline-symbolic", _("shell_facets_toggle")};
  const auto n = static_cast<std::int64_t>(count);
  return {true, "funnel-symbolic", i18n::plural("shell_facets_filtered", "shell_facets_filtered_plural", n)};
}

}  // namespace nimbet::ui
