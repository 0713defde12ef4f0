// What the main window needs from the running application: what its panes and session surfaces need,
// and for itself the core (the history actions' writes, the requested sync, the status line), the
// quit confirmation choice and the geometry kept across runs.
#pragma once

#include <cstdint>
#include <memory>

#include "ports/detail_port.hpp"
#include "ports/facets_port.hpp"
#include "ports/inbox_port.hpp"
#include "ports/session_surfaces_port.hpp"
#include "seams/settings_store.hpp"

namespace nimbet {
class Nimbet;
}

namespace nimbet::ports {

class WindowPort : public InboxPort, public FacetsPort, public DetailPort, public SessionSurfacesPort {
 public:
  virtual std::shared_ptr<Nimbet> core() const = 0;

  virtual bool confirm_before_quitting() const = 0;
  virtual void set_confirm_before_quitting(bool on) = 0;

  virtual SettingsStore::Geometry window_geometry() const = 0;
  virtual void set_window_size(std::int32_t width, std::int32_t height) = 0;
  virtual void set_window_maximized(bool maximized) = 0;
};

}  // namespace nimbet::ports
