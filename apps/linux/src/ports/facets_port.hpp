// What the facet pane needs from the application: its choices carried into the core's filter, and
// whether the user last chose to show it.
#pragma once

#include "inbox.hpp"

namespace nimbet::ports {

class FacetsPort {
 public:
  virtual ~FacetsPort() = default;

  virtual void choose_folder(InboxFolder folder) = 0;
  virtual void toggle_facet(const SidebarFacet& facet) = 0;
  virtual bool facets_shown() const = 0;
  virtual void set_facets_shown(bool shown) = 0;
};

}  // namespace nimbet::ports
