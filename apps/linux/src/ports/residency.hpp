// Background residency's shared record: whether closing the main window only hides it (granted by the
// desktop, wanted by the user, signed in). The application keeps it and asks the desktop
// (app/residency.hpp); the window's quit flow reads it.
#pragma once

#include <gtk/gtk.h>

#include "glib/ref.hpp"

namespace nimbet::ports {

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

}  // namespace nimbet::ports
