// What a click in the facet pane hands to the window: a folder, or a facet to add to the filter or
// remove from it.
#pragma once

#include <utility>
#include <variant>

#include "inbox.hpp"

namespace nimbet::ui {

struct FacetChoice {
  std::variant<InboxFolder, SidebarFacet> value;

  static FacetChoice folder(InboxFolder f) { return {f}; }
  static FacetChoice facet(SidebarFacet f) { return {std::move(f)}; }
  bool operator==(const FacetChoice&) const = default;
};

}  // namespace nimbet::ui
