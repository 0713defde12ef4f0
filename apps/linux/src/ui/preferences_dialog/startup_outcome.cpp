// The start-up switches' request and outcome table.
#include "ui/preferences_dialog/startup_outcome.hpp"

#include <glib/gi18n-lib.h>

namespace nimbet::ui::preferences {

std::optional<ResidencyRequest> residency_request(ResidencyToggle which, bool wanted, bool other_stored) {
  if (which == ResidencyToggle::RunInBackground) {
    if (!wanted && !other_stored) return std::nullopt;
    return ResidencyRequest{other_stored, wanted};
  }
  return ResidencyRequest{wanted, other_stored};
}

ResidencyDecision decide_residency(ResidencyToggle which, bool wanted,
                                   const std::optional<ResidencyGrant>& answer) {
  // Leaving the background needs no consent: off is stored whatever the desktop said.
  if (which == ResidencyToggle::RunInBackground && !wanted) return {false, ResidencyOutcome::None};
  if (!answer) return {!wanted, ResidencyOutcome::Unavailable};
  const bool value = which == ResidencyToggle::RunInBackground ? answer->background : answer->autostart;
  return {value, value == wanted ? ResidencyOutcome::None : ResidencyOutcome::Declined};
}

const char* residency_toast_key(ResidencyToggle which, ResidencyOutcome outcome) {
  const bool background = which == ResidencyToggle::RunInBackground;
  switch (outcome) {
    case ResidencyOutcome::Declined:
      return background ? N_("settings_background_declined") : N_("settings_autostart_declined");
    case ResidencyOutcome::Unavailable:
      return background ? N_("settings_background_unavailable") : N_("settings_autostart_unavailable");
    case ResidencyOutcome::None: break;
  }
  return nullptr;
}

}  // namespace nimbet::ui::preferences
