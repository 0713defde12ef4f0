// The per-application state of the web pages.
#include "models/web_links.hpp"

#include <algorithm>

namespace nimbet::models {

// Keeps the state of each web page target touched so far, so that a page is not opened twice at
// once. Each accepted `mark_opening` needs a `finish`, or the target stays Opening and refuses
// further attempts.
WebLinkState WebLinks::state(WebSettingsTarget target) const {
  auto it = std::ranges::find(entries_, target, &std::pair<WebSettingsTarget, WebLinkState>::first);
  return it == entries_.end() ? WebLinkState::Idle : it->second;
}

bool WebLinks::mark_opening(WebSettingsTarget target) {
  // Only Opening blocks; a failed target may be tried again.
  if (state(target) == WebLinkState::Opening) return false;
  set(target, WebLinkState::Opening);
  return true;
}

void WebLinks::finish(WebSettingsTarget target, bool failed) {
  set(target, failed ? WebLinkState::Failed : WebLinkState::Idle);
}

void WebLinks::set(WebSettingsTarget target, WebLinkState state) {
  auto it = std::ranges::find(entries_, target, &std::pair<WebSettingsTarget, WebLinkState>::first);
  if (it == entries_.end()) entries_.emplace_back(target, state);
  else it->second = state;
}

}  // namespace nimbet::models
