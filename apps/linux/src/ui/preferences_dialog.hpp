// The preferences dialog: this desktop's delivery settings (sent to the core on every change), the
// inbox's row density, the start-up switches, the account's web pages and the sign-out.
#pragma once

#include <adwaita.h>

#include <functional>
#include <memory>
#include <optional>

#include "ports/preferences_port.hpp"
#include "ports/session_view.hpp"
#include "task/task.hpp"
#include "ui/preferences_dialog/startup_outcome.hpp"

G_BEGIN_DECLS
#define NIMBET_TYPE_PREFERENCES_DIALOG (nimbet_preferences_dialog_get_type())
G_DECLARE_FINAL_TYPE(NimbetPreferencesDialog, nimbet_preferences_dialog, NIMBET, PREFERENCES_DIALOG,
                     AdwPreferencesDialog)
G_END_DECLS

namespace nimbet::seams {
class ClockFormatWatch;
}

namespace nimbet::ui::preferences {

// Background residency as the start-up switches use it: the desktop's consent (asked through the
// Background portal), the user's background choice in the shared residency record, and the
// hide-on-close rule that follows from it.
class StartupResidency {
 public:
  virtual ~StartupResidency() = default;
  // The granted pair, or none when the desktop could not be asked.
  virtual Task<std::optional<ResidencyGrant>> apply(bool autostart, bool background) = 0;
  virtual void set_wanted(bool wanted) = 0;
  virtual void sync_hide_on_close() = 0;
};

// What the dialog is made with.
struct DialogParts {
  std::shared_ptr<ports::PreferencesPort> port;
  std::shared_ptr<StartupResidency> residency;             // optional
  const seams::ClockFormatWatch* clock_format = nullptr;   // optional; outlives the dialog
  // Shows a session view in the main window the dialog was presented on.
  std::function<void(GtkWindow* window, const ports::SessionView& view)> show_session;
};

// Builds the dialog, subscribes it to the core and fills it. Opening sends no edit.
NimbetPreferencesDialog* new_dialog(DialogParts parts);

// Fills the local rows (clock format, density, start-up switches), then the server's.
void load_rows(NimbetPreferencesDialog* self);
// Writes the editor's values, the registration state, the web rows and a pending alert.
void apply_server_settings(NimbetPreferencesDialog* self);
// A toast with the translated key on the dialog's own overlay.
void show_toast(NimbetPreferencesDialog* self, const char* key);

// Asks before signing out; "sign-out" then calls `sign_out`.
void confirm_sign_out(NimbetPreferencesDialog* self);
// Closes the dialog and signs out, locally whatever the service answered.
void sign_out(NimbetPreferencesDialog* self);

}  // namespace nimbet::ui::preferences
