// The preferences dialog's class: template, construction and disposal, the rows the dialog writes
// under its loading flag, the handlers that turn row changes into editor calls, the save status with
// its 3-second retry reminder, and the toasts on the dialog's own overlay.
#include "ui/preferences_dialog.hpp"

#include <glib/gi18n-lib.h>

#include <utility>

#include "glib/ref.hpp"
#include "nimbet.hpp"
#include "seams/clock_format.hpp"
#include "ui/preferences_dialog/private.hpp"
#include "ui/preferences_dialog/time_rows.hpp"

// Shows the delivery settings of the core and the local settings of the port's store, and sends
// row changes back to them. new_dialog() makes the widget, builds the editor over the core and
// subscribes; load_rows() then fills the local rows and apply_server_settings() the server ones,
// the latter again after a registration or save-status change. Both set `loading` while they
// write, since a widget reports a change made by code just like a user's, and the handlers of
// those rows return early while it is set. Timer, subscription and signal callbacks hold the
// dialog weakly.
struct _NimbetPreferencesDialog {
  AdwPreferencesDialog parent_instance;
};

namespace nimbet::ui::preferences {
namespace {

using WeakDialog = glib::WeakRef<NimbetPreferencesDialog>;

ClassRecord record;

// The same table goes to bind_template for the class and to init_template for each instance, so a
// new template child needs a member in Children and an entry here.
const ChildBinding kChildren[] = {
    NIMBET_CHILD(Children, paused_group, adw_preferences_group_get_type),
    NIMBET_CHILD(Children, delivery_group, adw_preferences_group_get_type),
    NIMBET_CHILD(Children, quiet_group, adw_preferences_group_get_type),
    NIMBET_CHILD(Children, startup_group, adw_preferences_group_get_type),
    NIMBET_CHILD(Children, web_group, adw_preferences_group_get_type),
    NIMBET_CHILD(Children, paused_row, adw_action_row_get_type),
    NIMBET_CHILD(Children, start_row, adw_action_row_get_type),
    NIMBET_CHILD(Children, end_row, adw_action_row_get_type),
    NIMBET_CHILD(Children, density_row, adw_action_row_get_type),
    NIMBET_CHILD(Children, dnd_row, adw_switch_row_get_type),
    NIMBET_CHILD(Children, quiet_row, adw_switch_row_get_type),
    NIMBET_CHILD(Children, emergency_row, adw_switch_row_get_type),
    NIMBET_CHILD(Children, background_row, adw_switch_row_get_type),
    NIMBET_CHILD(Children, autostart_row, adw_switch_row_get_type),
    NIMBET_CHILD(Children, confirm_quit_row, adw_switch_row_get_type),
    NIMBET_CHILD(Children, priority_row, adw_combo_row_get_type),
    NIMBET_CHILD(Children, resume_button, gtk_button_get_type),
    NIMBET_CHILD(Children, sign_out_button, gtk_button_get_type),
    NIMBET_CHILD(Children, start_time, gtk_box_get_type),
    NIMBET_CHILD(Children, end_time, gtk_box_get_type),
    NIMBET_CHILD(Children, start_hour, gtk_spin_button_get_type),
    NIMBET_CHILD(Children, start_minute, gtk_spin_button_get_type),
    NIMBET_CHILD(Children, end_hour, gtk_spin_button_get_type),
    NIMBET_CHILD(Children, end_minute, gtk_spin_button_get_type),
    NIMBET_CHILD(Children, start_meridiem, adw_toggle_group_get_type),
    NIMBET_CHILD(Children, end_meridiem, adw_toggle_group_get_type),
    NIMBET_CHILD(Children, density_toggles, adw_toggle_group_get_type),
};

// The index is the priority, 0 to 4, so the order matters. N_ just marks the keys for translation;
// constructed() looks the texts up with _().
constexpr const char* kPriorityKeys[] = {N_("priority_very_low"), N_("priority_moderate"),
                                         N_("priority_normal"), N_("priority_high"),
                                         N_("priority_emergency")};

// pending_alert 0..3 as message keys.
const char* alert_key(models::PendingAlert alert) {
  // None ends in a null key, which apply_server_settings() takes as nothing to show.
  switch (alert) {
    case models::PendingAlert::PauseRefused: return N_("settings_alert_pause_refused");
    case models::PendingAlert::DestinationLimit: return N_("settings_alert_destination_limit");
    case models::PendingAlert::SaveFailed: return N_("settings_alert_save_failed");
    case models::PendingAlert::ResumeFailed: return N_("settings_alert_resume_failed");
    case models::PendingAlert::None: break;
  }
  return nullptr;
}

// The group takes ownership of the toggle, so there is no unref. Toggles are numbered in the order
// they are added, and other code relies on those numbers.
void add_toggle(AdwToggleGroup* group, const std::string& label) {
  AdwToggle* toggle = adw_toggle_new();
  adw_toggle_set_label(toggle, label.c_str());
  adw_toggle_group_add(group, toggle);
}

// ---- time rows ----

void write_time_row(NimbetPreferencesDialog* self, const std::string& text, GtkSpinButton* hour,
                    GtkSpinButton* minute, AdwToggleGroup* meridiem) {
  // A text that does not parse leaves the row showing what it showed before.
  auto parsed = models::parse_time_of_day(text);
  if (!parsed) return;
  const bool twelve = state(self).twelve_hour;
  ShownTime shown = shown_time(parsed->first, parsed->second, twelve);
  gtk_spin_button_set_value(hour, shown.hour);
  gtk_spin_button_set_value(minute, shown.minute);
  // Toggle 1 is post meridiem, as added in constructed(). On a 24-hour clock the group is hidden
  // and left alone.
  if (twelve) adw_toggle_group_set_active(meridiem, shown.meridiem == Meridiem::Post ? 1 : 0);
}

// Runs when any one of a row's hour, minute or meridiem changes, and reads them together because
// the editor takes the time as one text.
void read_time_row(NimbetPreferencesDialog* self, bool start) {
  auto& s = state(self);
  // Without the `loading` test, write_time_row() would set the hour and this would send the editor
  // a mix of the new hour and the old minute.
  if (s.loading || !s.editor) return;
  auto& c = children(self);
  GtkSpinButton* hour = start ? c.start_hour : c.end_hour;
  GtkSpinButton* minute = start ? c.start_minute : c.end_minute;
  AdwToggleGroup* group = start ? c.start_meridiem : c.end_meridiem;
  const Meridiem meridiem = meridiem_of_index(adw_toggle_group_get_active(group), s.twelve_hour);
  std::string text = read_time(gtk_spin_button_get_value(hour), gtk_spin_button_get_value(minute), meridiem);
  if (start) s.editor->set_start(std::move(text));
  else s.editor->set_end(std::move(text));
}

// ---- save status and the retry reminder ----

void remove_retry_timer(NimbetPreferencesDialog* self) {
  // The id is zeroed as it is taken, so a second call does nothing; 0 stands for no timer.
  if (guint id = std::exchange(state(self).retry_source, 0)) g_source_remove(id);
}

gboolean on_retry_timer(gpointer data) {
  auto self = static_cast<WeakDialog*>(data)->lock();
  if (!self) return G_SOURCE_REMOVE;
  auto& s = state(self.get());
  // Returning G_SOURCE_REMOVE destroys the source, so its id is forgotten first. Otherwise a later
  // remove_retry_timer() would try to remove a source that is gone.
  s.retry_source = 0;
  if (s.editor) s.editor->on_retry_timer();
  apply_server_settings(self.get());
  return G_SOURCE_REMOVE;
}

// Asks the editor what the new save status means for the reminder, then redraws the server rows.
// They are redrawn for Keep as well, since the editor's values or alert may have changed.
void on_save_status_changed(NimbetPreferencesDialog* self) {
  auto& s = state(self);
  if (!s.editor) return;
  switch (s.editor->on_save_status()) {
    case models::RetryTimerAction::Arm:
      // Drops a running timer first, so at most one is pending and the 3 seconds count from the
      // latest Arm.
      remove_retry_timer(self);
      // The timer owns the heap-allocated weak reference. GLib calls the delete function when the
      // source goes away, whether it fired or was removed.
      s.retry_source = g_timeout_add_full(G_PRIORITY_DEFAULT, 3000, on_retry_timer, new WeakDialog(self),
                                          +[](gpointer d) { delete static_cast<WeakDialog*>(d); });
      break;
    case models::RetryTimerAction::Cancel: remove_retry_timer(self); break;
    case models::RetryTimerAction::Keep: break;
  }
  apply_server_settings(self);
}

void on_registration_changed(NimbetPreferencesDialog* self) {
  auto& s = state(self);
  if (!s.editor) return;
  // The editor is refreshed before the rows are written, as they are filled from its snapshot.
  s.editor->refresh();
  apply_server_settings(self);
}

// A bridge handler that runs only while the dialog exists.
std::function<void()> weak_handler(NimbetPreferencesDialog* self, void (*fn)(NimbetPreferencesDialog*)) {
  // The lock gives a strong reference for the length of the call, so the dialog cannot go away
  // while fn runs.
  return [weak = WeakDialog(self), fn] {
    if (auto d = weak.lock()) fn(d.get());
  };
}

// ---- row handlers ----

template <class W>
void on_notify(W* widget, const char* signal, NimbetPreferencesDialog* self, void (*fn)(NimbetPreferencesDialog*)) {
  glib::connect<W, GParamSpec*>(widget, signal, [weak = WeakDialog(self), fn](W*, GParamSpec*) {
    if (auto d = weak.lock()) fn(d.get());
  });
}

// `Set` is a pointer to one of the editor's setters that take a bool, which lets the switch rows
// share the same guard. Setting a switch from code also emits notify::active; without the
// `loading` test, values just taken from the editor would return to it as edits.
template <class Set>
void set_switch(NimbetPreferencesDialog* self, AdwSwitchRow* row, Set set) {
  auto& s = state(self);
  if (s.loading || !s.editor) return;
  (s.editor.get()->*set)(adw_switch_row_get_active(row));
}

// Called last in constructed(), so that filling the priority list and the toggle groups there does
// not set off these handlers.
void connect_handlers(NimbetPreferencesDialog* self) {
  auto& c = children(self);
  WeakDialog weak(self);

  for (GtkSpinButton* spin : {c.start_hour, c.start_minute, c.end_hour, c.end_minute}) {
    glib::connect<GtkSpinButton>(spin, "output", [](GtkSpinButton* b) -> gboolean {
      gtk_editable_set_text(GTK_EDITABLE(b), two_digits(gtk_spin_button_get_value(b)).c_str());
      // TRUE tells GTK that the text has been set, so it does not write its own form of the number
      // over it.
      return TRUE;
    });
  }
  for (GtkSpinButton* spin : {c.start_hour, c.start_minute, c.end_hour, c.end_minute}) {
    // Both spin buttons of a row lead to the same read, so the handler needs to know just which
    // end of the quiet time it belongs to.
    const bool start = spin == c.start_hour || spin == c.start_minute;
    glib::connect<GtkSpinButton>(spin, "value-changed", [weak, start](GtkSpinButton*) {
      if (auto d = weak.lock()) read_time_row(d.get(), start);
    });
  }
  on_notify(c.start_meridiem, "notify::active", self, [](NimbetPreferencesDialog* d) { read_time_row(d, true); });
  on_notify(c.end_meridiem, "notify::active", self, [](NimbetPreferencesDialog* d) { read_time_row(d, false); });

  on_notify(c.dnd_row, "notify::active", self, [](NimbetPreferencesDialog* d) {
    set_switch(d, children(d).dnd_row, &models::DeliverySettingsDraft::set_dnd);
  });
  on_notify(c.quiet_row, "notify::active", self, [](NimbetPreferencesDialog* d) {
    set_switch(d, children(d).quiet_row, &models::DeliverySettingsDraft::set_quiet_enabled);
  });
  on_notify(c.emergency_row, "notify::active", self, [](NimbetPreferencesDialog* d) {
    set_switch(d, children(d).emergency_row, &models::DeliverySettingsDraft::set_allow_emergency);
  });
  on_notify(c.priority_row, "notify::selected", self, [](NimbetPreferencesDialog* d) {
    auto& s = state(d);
    if (s.loading || !s.editor) return;
    const guint selected = adw_combo_row_get_selected(children(d).priority_row);
    // With nothing selected the index is GTK_INVALID_LIST_POSITION, the largest guint, which this
    // range test drops.
    if (selected <= 4) s.editor->set_min_priority(static_cast<std::uint8_t>(selected));
  });
  glib::connect<GtkButton>(c.resume_button, "clicked", [weak](GtkButton* button) {
    auto d = weak.lock();
    if (!d || !state(d.get()).editor) return;
    // Asked before apply_server_settings(), which may make the button insensitive and so cost it
    // the focus.
    const bool had_focus = gtk_widget_is_focus(GTK_WIDGET(button));
    state(d.get()).editor->request_resume();
    // Shows the editor's new state at once: the button turns insensitive if a resume is now
    // pending, which the focus step below tests.
    apply_server_settings(d.get());
    // The button waits insensitive and then goes with its row: the focus moves on to the first
    // delivery row, so that the dialog keeps it (and Escape still closes the dialog).
    if (had_focus && !gtk_widget_get_sensitive(GTK_WIDGET(button))) {
      gtk_widget_grab_focus(GTK_WIDGET(children(d.get()).dnd_row));
    }
  });
  on_notify(c.density_toggles, "notify::active", self, [](NimbetPreferencesDialog* d) {
    auto& s = state(d);
    // Density is a local setting, so this needs the port but no editor and works without a core.
    if (s.loading || !s.parts.port) return;
    const guint active = adw_toggle_group_get_active(children(d).density_toggles);
    // Toggle 0 is rich and 1 compact. The index for no active toggle is far above 1 and is
    // ignored.
    if (active <= 1) s.parts.port->settings_store().set_row_density(active == 1);
  });
  connect_startup_rows(self);
  glib::connect<GtkButton>(c.sign_out_button, "clicked", [weak](GtkButton*) {
    if (auto d = weak.lock()) confirm_sign_out(d.get());
  });
}

// ---- class ----

void constructed(GObject* object) {
  G_OBJECT_CLASS(record.parent_class)->constructed(object);
  auto* self = NIMBET_PREFERENCES_DIALOG(object);
  auto& c = children(self);

  // The priorities in their order, so that the selected index is the priority's.
  GtkStringList* priorities = gtk_string_list_new(nullptr);
  // The list holds copies of the translated texts, in the order of kPriorityKeys.
  for (const char* key : kPriorityKeys) gtk_string_list_append(priorities, _(key));
  // The row takes its own reference to the model, so the one from gtk_string_list_new is released
  // next.
  adw_combo_row_set_model(c.priority_row, G_LIST_MODEL(priorities));
  g_object_unref(priorities);

  // Rich (0) and compact (1) rows.
  add_toggle(c.density_toggles, _("inbox_density_rich"));
  // Added second to get index 1, which load_rows() and the density handler read as compact.
  add_toggle(c.density_toggles, _("inbox_density_compact"));

  // The locale's meridiem texts.
  for (AdwToggleGroup* group : {c.start_meridiem, c.end_meridiem}) {
    // Ante is index 0 and post index 1, the numbers write_time_row() sets.
    add_toggle(group, ante_meridiem_label());
    add_toggle(group, post_meridiem_label());
  }

  // Hour, separator, minute keep their order in right-to-left locales.
  gtk_widget_set_direction(GTK_WIDGET(c.start_time), GTK_TEXT_DIR_LTR);
  gtk_widget_set_direction(GTK_WIDGET(c.end_time), GTK_TEXT_DIR_LTR);

  // The account's web pages.
  build_web_rows(self);

  // The row handlers.
  connect_handlers(self);
}

// GObject may run dispose more than once, and each step allows for it: the timer id is already 0
// and resetting an empty pointer does nothing. The State itself stays until finalize, so code that
// runs in between still finds it.
void dispose(GObject* object) {
  auto* self = NIMBET_PREFERENCES_DIALOG(object);
  auto& s = state(self);
  remove_retry_timer(self);
  s.registration_bridge.reset();
  s.save_status_bridge.reset();
  s.account_bridge.reset();
  G_OBJECT_CLASS(record.parent_class)->dispose(object);
}

void finalize(GObject* object) { finalize_state<Children, State>(record, object); }

void class_init(gpointer klass, gpointer) {
  begin_class_init(record, klass);
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->constructed = constructed;
  object_class->dispose = dispose;
  object_class->finalize = finalize;
  // The offset says where in the instance's Private the child pointers go; instance_init passes
  // the same one.
  bind_template(record, klass, "/com/nimbetapp/Nimbet/preferences_dialog.ui", kChildren, offsetof(Private, children));
}

void instance_init(GTypeInstance* instance, gpointer) {
  // Comes before the template, because the child pointers are stored in the private data
  // constructed here.
  construct_state<Children, State>(record, instance);
  init_template(record, GTK_WIDGET(instance), kChildren, offsetof(Private, children));
}

}  // namespace

Private& private_of(NimbetPreferencesDialog* self) { return *ui::private_of<Private>(record, self); }

NimbetPreferencesDialog* new_dialog(DialogParts parts) {
  // The instance (constructed runs).
  auto* self = NIMBET_PREFERENCES_DIALOG(g_object_new(NIMBET_TYPE_PREFERENCES_DIALOG, nullptr));
  // g_object_new has already run constructed(), so the handlers were connected while there was
  // neither a port nor an editor. Their null checks cover that time.
  auto& s = state(self);

  // The parts, and the editor over the core.
  s.parts = std::move(parts);
  // Without a port or a core there is no editor: the server rows are not filled, and their
  // handlers do nothing.
  if (s.parts.port && s.parts.port->core()) {
    // The hooks capture this pointer by value, so the core lives at least as long as the editor
    // that calls them.
    std::shared_ptr<Nimbet> core = s.parts.port->core();
    s.editor = std::make_shared<models::DeliverySettingsDraft>(models::SettingsHooks{
        [core] { return core->delivery_settings(); },
        [core] { return core->save_status(); },
        [core](SettingsEdit edit) { core->edit_settings(std::move(edit)); },
        [core](bool paused) { core->request_pause(paused); },
        models::local_utc_offset_minutes,
    });

    // The three subscriptions, each holding the dialog weakly.
    s.registration_bridge = ports::SubscriptionBridge::registration(*core);
    s.registration_bridge->set_registration_handler(weak_handler(self, on_registration_changed));
    s.save_status_bridge = ports::SubscriptionBridge::settings(*core);
    s.save_status_bridge->set_settings_handler(weak_handler(self, on_save_status_changed));
    s.account_bridge = ports::SubscriptionBridge::account(*core);
    s.account_bridge->set_account_handler(weak_handler(self, start_account_task));
  }

  // 5.-9.
  load_rows(self);
  // Fills the editor before the calls below draw from its snapshot.
  if (s.editor) s.editor->refresh();
  // Takes in the save status as it is now, arming the reminder if the editor asks for it, instead
  // of waiting for the next change.
  on_save_status_changed(self);
  start_account_task(self);
  apply_server_settings(self);
  return self;
}

// Sets the clock form and fills the rows kept in the local store, then passes on to the server
// rows. The clock form has to come first, as write_time_row() depends on `twelve_hour` and on the
// hour ranges.
void load_rows(NimbetPreferencesDialog* self) {
  auto& s = state(self);
  auto& c = children(self);
  if (!s.parts.port) return;
  s.loading = true;

  if (s.parts.clock_format) s.twelve_hour = !s.parts.clock_format->twenty_four_hour();
  // A new range clamps the current value, so an hour of 0 becomes 1 on a 12-hour clock. That
  // happens under `loading`, so it is not taken for an edit.
  for (GtkSpinButton* hour : {c.start_hour, c.end_hour}) {
    if (s.twelve_hour) gtk_spin_button_set_range(hour, 1, 12);
    else gtk_spin_button_set_range(hour, 0, 23);
  }
  gtk_widget_set_visible(GTK_WIDGET(c.start_meridiem), s.twelve_hour);
  gtk_widget_set_visible(GTK_WIDGET(c.end_meridiem), s.twelve_hour);

  const SettingsStore& settings = s.parts.port->settings_store();
  adw_toggle_group_set_active(c.density_toggles, settings.compact_rows() ? 1 : 0);
  adw_switch_row_set_active(c.background_row, settings.background());
  adw_switch_row_set_active(c.autostart_row, settings.autostart());
  adw_switch_row_set_active(c.confirm_quit_row, settings.confirm_before_quitting());

  // Cleared before the call, since apply_server_settings() sets and clears the same flag itself;
  // it is a plain bool and does not nest.
  s.loading = false;
  apply_server_settings(self);
}

// Writes the editor's state into the rows. It can be called at any time after a change, and does
// nothing without an editor.
void apply_server_settings(NimbetPreferencesDialog* self) {
  auto& s = state(self);
  auto& c = children(self);
  if (!s.editor) return;
  s.loading = true;

  // A copy of the values, so that the rows are written from one consistent set.
  const models::DraftValues values = s.editor->snapshot();
  const bool editable = s.editor->editable;
  const bool has_device_id = s.parts.port && s.parts.port->has_device_id();

  gtk_widget_set_sensitive(GTK_WIDGET(c.delivery_group), editable);
  gtk_widget_set_sensitive(GTK_WIDGET(c.quiet_group), editable);
  // Three cases: no text while the settings can be edited, a wait for registration when there is a
  // device id, and a notice that the device is unidentified when there is none. Null clears an
  // earlier text.
  const char* why = editable            ? nullptr
                    : has_device_id     ? _("settings_delivery_awaiting_registration")
                                        : _("settings_delivery_unidentified");
  adw_preferences_group_set_description(c.delivery_group, why);

  adw_switch_row_set_active(c.dnd_row, values.dnd);
  adw_combo_row_set_selected(c.priority_row, values.min_priority);
  adw_switch_row_set_active(c.quiet_row, values.quiet_enabled);
  adw_switch_row_set_active(c.emergency_row, values.allow_emergency);

  write_time_row(self, values.start, c.start_hour, c.start_minute, c.start_meridiem);
  write_time_row(self, values.end, c.end_hour, c.end_minute, c.end_meridiem);

  gtk_widget_set_visible(GTK_WIDGET(c.paused_group), s.editor->paused);
  adw_action_row_set_subtitle(c.paused_row, _("settings_paused_body"));
  // Stays insensitive while a resume is pending, so the request cannot be sent twice from here.
  gtk_widget_set_sensitive(GTK_WIDGET(c.resume_button), editable && !s.editor->resume_pending);

  // From here on row changes count as the user's again, so no row that the editor's setters listen
  // to may be written below this line.
  s.loading = false;
  if (s.parts.port) render_web_rows(self);

  if (const char* key = alert_key(s.editor->pending_alert)) {
    // Cleared before the toast is shown. This method runs after many kinds of change, and a kept
    // alert would bring up the same toast each time.
    s.editor->pending_alert = models::PendingAlert::None;
    show_toast(self, key);
  }
}

// `key` is a message key, translated here. The dialog takes ownership of the toast, so it is not
// released.
void show_toast(NimbetPreferencesDialog* self, const char* key) {
  AdwToast* toast = adw_toast_new(_(key));
  // A translation holding "&" or "<" is text, not markup.
  adw_toast_set_use_markup(toast, FALSE);
  adw_preferences_dialog_add_toast(ADW_PREFERENCES_DIALOG(self), toast);
}

}  // namespace nimbet::ui::preferences

GType nimbet_preferences_dialog_get_type() {
  using namespace nimbet::ui;
  // Registers the class on the first call and returns the stored type afterwards; `record` is the
  // same one that the private-data lookups use.
  static const GType type = register_class(
      nimbet::ui::preferences::record,
      class_spec<nimbet::ui::preferences::Children, nimbet::ui::preferences::State>(
          ADW_TYPE_PREFERENCES_DIALOG, "NimbetPreferencesDialog", sizeof(AdwPreferencesDialogClass),
          nimbet::ui::preferences::class_init, sizeof(NimbetPreferencesDialog),
          nimbet::ui::preferences::instance_init));
  return type;
}
