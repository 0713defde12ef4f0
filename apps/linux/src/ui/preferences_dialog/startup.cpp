// The start-up switches of the preferences dialog: confirm-before-quitting stored at once, and the
// two portal-backed switches, which store what the desktop granted and set themselves back with a
// toast when it declined or could not be asked.
#include <glib/gi18n-lib.h>

#include <utility>

#include "glib/ref.hpp"
#include "ui/preferences_dialog/private.hpp"

namespace nimbet::ui::preferences {
namespace {

using WeakDialog = glib::WeakRef<NimbetPreferencesDialog>;

AdwSwitchRow* row_of(NimbetPreferencesDialog* self, ResidencyToggle which) {
  return which == ResidencyToggle::RunInBackground ? children(self).background_row
                                                   : children(self).autostart_row;
}

void set_startup_sensitive(NimbetPreferencesDialog* self, bool sensitive) {
  gtk_widget_set_sensitive(GTK_WIDGET(children(self).background_row), sensitive);
  gtk_widget_set_sensitive(GTK_WIDGET(children(self).autostart_row), sensitive);
}

Task<void> residency_toggle(std::shared_ptr<StartupResidency> residency,
                            std::shared_ptr<ports::PreferencesPort> port, ResidencyToggle which, bool wanted,
                            WeakDialog weak) {
  SettingsStore& settings = port->settings_store();
  // The other switch's stored value completes the pair; leaving the background while autostart
  // is off needs no request.
  const bool other = which == ResidencyToggle::StartAtLogin ? settings.background() : settings.autostart();
  std::optional<ResidencyGrant> answer;
  if (auto request = residency_request(which, wanted, other)) {
    answer = co_await residency->apply(request->autostart, request->background);
  }
  // What the desktop granted is what is stored.
  const ResidencyDecision decision = decide_residency(which, wanted, answer);
  if (which == ResidencyToggle::RunInBackground) {
    settings.set_background(decision.value);
    residency->set_wanted(decision.value);
  } else {
    settings.set_autostart(decision.value);
  }
  residency->sync_hide_on_close();

  // The switch shows the stored value.
  auto d = weak.lock();
  if (!d) co_return;
  auto& s = state(d.get());
  s.loading = true;
  adw_switch_row_set_active(row_of(d.get(), which),
                            decision.outcome == ResidencyOutcome::None ? wanted : !wanted);
  set_startup_sensitive(d.get(), true);
  s.loading = false;
  if (const char* key = residency_toast_key(which, decision.outcome)) show_toast(d.get(), key);
}

void toggle_residency(NimbetPreferencesDialog* self, ResidencyToggle which, bool wanted) {
  auto& s = state(self);
  if (!s.parts.port || !s.parts.residency) return;
  set_startup_sensitive(self, false);
  spawn(s.parts.port->executor(),
        residency_toggle(s.parts.residency, s.parts.port, which, wanted, WeakDialog(self)));
}

void on_residency_row(NimbetPreferencesDialog* self, ResidencyToggle which) {
  if (state(self).loading) return;
  toggle_residency(self, which, adw_switch_row_get_active(row_of(self, which)));
}

}  // namespace

void connect_startup_rows(NimbetPreferencesDialog* self) {
  auto& c = children(self);
  WeakDialog weak(self);
  glib::connect<AdwSwitchRow, GParamSpec*>(c.confirm_quit_row, "notify::active", [weak](AdwSwitchRow* row,
                                                                                        GParamSpec*) {
    auto d = weak.lock();
    if (!d || state(d.get()).loading || !state(d.get()).parts.port) return;
    state(d.get()).parts.port->settings_store().set_confirm_before_quitting(adw_switch_row_get_active(row));
  });
  glib::connect<AdwSwitchRow, GParamSpec*>(c.background_row, "notify::active", [weak](AdwSwitchRow*,
                                                                                      GParamSpec*) {
    if (auto d = weak.lock()) on_residency_row(d.get(), ResidencyToggle::RunInBackground);
  });
  glib::connect<AdwSwitchRow, GParamSpec*>(c.autostart_row, "notify::active", [weak](AdwSwitchRow*,
                                                                                     GParamSpec*) {
    if (auto d = weak.lock()) on_residency_row(d.get(), ResidencyToggle::StartAtLogin);
  });
}

}  // namespace nimbet::ui::preferences
