// Asking the desktop for the start-up switches: the answer is what the desktop granted, or none when
// the Background portal could not be asked.
#include "app/portal_residency.hpp"

namespace nimbet::app {

Task<std::optional<ui::preferences::ResidencyGrant>> PortalResidency::apply(bool autostart, bool background) {
  seams::BackgroundResult answer = co_await residency::apply(residency_, autostart_, autostart, background);
  if (!answer) co_return std::nullopt;
  co_return ui::preferences::ResidencyGrant{.background = answer->background, .autostart = answer->autostart};
}

}  // namespace nimbet::app
