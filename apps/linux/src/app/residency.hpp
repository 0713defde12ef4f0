// Background residency over its shared record (ports/residency.hpp): the hide-on-close of the
// application's windows that follows from it, and `apply`, through which every caller asks the desktop.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "ports/residency.hpp"
#include "seams/autostart.hpp"
#include "task/task.hpp"

namespace nimbet::app {

namespace residency {

// In force: every window of the application hides on close. Otherwise none does, and every window
// that is not visible (hidden by an earlier residency) is closed.
void sync_hide_on_close(const ports::Residency& residency);

// Asks the desktop with `autostart_wanted` (starting hidden when both are wanted), records the grant,
// syncs hide-on-close and, when granted, sets the background status. Gives the request's result.
Task<seams::BackgroundResult> apply(std::shared_ptr<ports::Residency> residency,
                                    std::shared_ptr<seams::Autostart> autostart, bool autostart_wanted,
                                    bool background_wanted);

// The first activation's residency step with the stored choices: records whether running in the
// background is wanted, syncs hide-on-close, and asks the desktop only when either choice is on.
Task<void> startup(std::shared_ptr<ports::Residency> residency, std::shared_ptr<seams::Autostart> autostart,
                   bool autostart_choice, bool background_choice);

}  // namespace residency
}  // namespace nimbet::app
