// The state of the account's three web pages, one per application so that it outlives the
// preferences dialog: which hand-off is being opened and which one failed last.
//
//   if (links->mark_opening(WebSettingsTarget::Sources)) { ...ask, open...; links->finish(target, failed); }
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "nimbet/handoff.hpp"

namespace nimbet::models {

enum class WebLinkState : std::uint8_t { Idle, Opening, Failed };

// Main thread only.
class WebLinks {
 public:
  // Idle for a target never touched.
  WebLinkState state(WebSettingsTarget target) const;
  // False, changing nothing, while the target is opening already; else it becomes Opening.
  bool mark_opening(WebSettingsTarget target);
  // The target becomes Failed or Idle.
  void finish(WebSettingsTarget target, bool failed);

 private:
  void set(WebSettingsTarget target, WebLinkState state);
  // In the order the targets were first touched.
  std::vector<std::pair<WebSettingsTarget, WebLinkState>> entries_;
};

}  // namespace nimbet::models
