// The facets toggle of the inbox header: while the facet pane is hidden it shows how many facets filter
// the list, with the filled funnel, the accent colour and a counting accessible label.
#pragma once

#include <cstddef>
#include <string>

#include "inbox.hpp"

namespace nimbet::ui {

struct FacetsToggleLook {
  bool accent = false;
  std::string icon;
  std::string label;  // the accessible label
  bool operator==(const FacetsToggleLook&) const = default;
};

// The selected entries over every family (applications and priorities).
std::size_t selected_facets(const FacetCounts& facets);

// The toggle's look for the facets while the pane is shown or hidden.
FacetsToggleLook facets_toggle_look(const FacetCounts& facets, bool pane_shown);

}  // namespace nimbet::ui
