// What the window's session surfaces need from the application beyond the session view they show:
// leaving the signed-in state puts the inbox filter back to its start.
#pragma once

namespace nimbet::ports {

class SessionSurfacesPort {
 public:
  virtual ~SessionSurfacesPort() = default;

  // No search, no facet, the inbox folder.
  virtual void reset_inbox_filter() = 0;
};

}  // namespace nimbet::ports
