// Asking the desktop for the start-up switches: the answer is what the desktop granted, or none when
// the Background portal could not be asked.
#include "ui/settings/portal_residency.hpp"

namespace nimbet::ui::settings {

Task<std::optional<ResidencyGrant>> PortalResidency::apply(bool autostart, bool background) {
  seams::BackgroundResult answer = co_await app::residency::apply(residency_, autostart_, autostart, background);
  if (!answer) co_return std::nullopt;
  co_return ResidencyGrant{.background = answer->background, .autostart = answer->autostart};
}

}  // namespace nimbet::ui::settings
