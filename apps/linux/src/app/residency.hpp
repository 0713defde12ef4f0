// Background residency: the shared record of whether closing the main window only hides it (granted by
// the desktop, wanted by the user, signed in), the hide-on-close of the application's windows that
// follows from it, and `apply`, through which every caller asks the desktop.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "glib/ref.hpp"
#include "seams/autostart.hpp"
#include "task/task.hpp"

namespace nimbet::app {

// One per application, shared by the shell's tasks and the main window; main thread only.
struct Residency {
  explicit Residency(GtkApplication* application) : application(application) {}

  glib::WeakRef<GtkApplication> application;  // to reach its windows
  bool granted = false;    // the last background request was granted
  bool wanted = false;     // the user chose to run in the background (the key `background`)
  bool signed_in = false;  // kept by the window as it applies session views

  // Chosen and granted.
  bool resident() const { return wanted && granted; }
  // Resident and signed in: closing the main window only hides it.
  bool in_force() const { return resident() && signed_in; }
};

namespace residency {

// In force: every window of the application hides on close. Otherwise none does, and every window
// that is not visible (hidden by an earlier residency) is closed.
void sync_hide_on_close(const Residency& residency);

// Asks the desktop with `autostart_wanted` (starting hidden when both are wanted), records the grant,
// syncs hide-on-close and, when granted, sets the background status. Gives the request's result.
Task<seams::BackgroundResult> apply(std::shared_ptr<Residency> residency,
                                    std::shared_ptr<seams::Autostart> autostart, bool autostart_wanted,
                                    bool background_wanted);

// The first activation's residency step with the stored choices: records whether running in the
// background is wanted, syncs hide-on-close, and asks the desktop only when either choice is on.
Task<void> startup(std::shared_ptr<Residency> residency, std::shared_ptr<seams::Autostart> autostart,
                   bool autostart_choice, bool background_choice);

}  // namespace residency
}  // namespace nimbet::app
