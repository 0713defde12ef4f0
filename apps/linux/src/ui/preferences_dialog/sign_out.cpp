// Signing out from the preferences dialog: the confirmation, then the dialog closes and the core
// signs out; the local session is signed out whatever the core answered.
#include <glib/gi18n-lib.h>

#include <utility>

#include "glib/ref.hpp"
#include "nimbet.hpp"
#include "nimbet/auth.hpp"
#include "ui/preferences_dialog/private.hpp"

namespace nimbet::ui::preferences {
namespace {

using WeakDialog = glib::WeakRef<NimbetPreferencesDialog>;

Task<void> sign_out_task(std::shared_ptr<ports::PreferencesPort> port, glib::WeakRef<GtkWindow> window,
                         std::function<void(GtkWindow*, const ports::SessionView&)> show_session) {
  auto result = co_await nimbet::sign_out(port->core());
  if (!result) g_warning("the sign-out did not complete (%s)", to_string(result.error()).c_str());
  ports::SessionView view = port->end_local_session();
  if (auto w = window.lock(); w && show_session) show_session(w.get(), view);
}

}  // namespace

void confirm_sign_out(NimbetPreferencesDialog* self) {
  AdwDialog* alert = adw_alert_dialog_new(_("settings_sign_out_confirm_title"), _("settings_sign_out_confirm_body"));
  auto* a = ADW_ALERT_DIALOG(alert);
  adw_alert_dialog_add_response(a, "cancel", _("settings_sign_out_confirm_cancel"));
  adw_alert_dialog_add_response(a, "sign-out", _("settings_sign_out_button"));
  adw_alert_dialog_set_response_appearance(a, "sign-out", ADW_RESPONSE_DESTRUCTIVE);
  adw_alert_dialog_set_default_response(a, "cancel");
  adw_alert_dialog_set_close_response(a, "cancel");
  glib::connect<AdwAlertDialog, const char*>(a, "response", [weak = WeakDialog(self)](AdwAlertDialog*,
                                                                                      const char* id) {
    if (g_strcmp0(id, "sign-out") != 0) return;
    if (auto d = weak.lock()) sign_out(d.get());
  });
  adw_dialog_present(alert, GTK_WIDGET(self));
}

void sign_out(NimbetPreferencesDialog* self) {
  // Closing may drop the dialog's last reference: what the task needs is taken first.
  std::shared_ptr<ports::PreferencesPort> port = state(self).parts.port;
  if (!port) return;
  auto show_session = state(self).parts.show_session;
  // The window is found before the dialog leaves it.
  glib::WeakRef<GtkWindow> window;
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(self));
  if (root && GTK_IS_WINDOW(root)) window = glib::WeakRef<GtkWindow>(GTK_WINDOW(root));
  adw_dialog_close(ADW_DIALOG(self));
  spawn(port->executor(), sign_out_task(port, std::move(window), std::move(show_session)));
}

}  // namespace nimbet::ui::preferences
