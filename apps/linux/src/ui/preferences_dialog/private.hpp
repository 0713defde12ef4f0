// The preferences dialog's private data, shared by the files of the dialog.
#pragma once

#include <adwaita.h>

#include <memory>
#include <optional>
#include <vector>

#include "ports/bridge.hpp"
#include "models/account.hpp"
#include "models/delivery_settings.hpp"
#include "nimbet/handoff.hpp"
#include "ui/class_registration.hpp"
#include "ui/preferences_dialog.hpp"

namespace nimbet::ui::preferences {

// The 27 bound template children, in binding order.
struct Children {
  AdwPreferencesGroup* paused_group;
  AdwPreferencesGroup* delivery_group;
  AdwPreferencesGroup* quiet_group;
  AdwPreferencesGroup* startup_group;
  AdwPreferencesGroup* web_group;
  AdwActionRow* paused_row;
  AdwActionRow* start_row;
  AdwActionRow* end_row;
  AdwActionRow* density_row;
  AdwSwitchRow* dnd_row;
  AdwSwitchRow* quiet_row;
  AdwSwitchRow* emergency_row;
  AdwSwitchRow* background_row;
  AdwSwitchRow* autostart_row;
  AdwSwitchRow* confirm_quit_row;
  AdwComboRow* priority_row;
  GtkButton* resume_button;
  GtkButton* sign_out_button;
  GtkBox* start_time;
  GtkBox* end_time;
  GtkSpinButton* start_hour;
  GtkSpinButton* start_minute;
  GtkSpinButton* end_hour;
  GtkSpinButton* end_minute;
  AdwToggleGroup* start_meridiem;
  AdwToggleGroup* end_meridiem;
  AdwToggleGroup* density_toggles;
};

struct WebRow {
  AdwActionRow* row;
  AdwBin* holder;
  WebSettingsTarget target;
};

struct State {
  std::shared_ptr<models::AccountModel> account = std::make_shared<models::AccountModel>();
  DialogParts parts;
  std::shared_ptr<models::DeliverySettingsDraft> editor;
  std::vector<WebRow> web_rows;
  std::optional<ports::SubscriptionBridge> registration_bridge;
  std::optional<ports::SubscriptionBridge> save_status_bridge;
  std::optional<ports::SubscriptionBridge> account_bridge;
  guint retry_source = 0;
  bool twelve_hour = false;  // the clock format since the last load_rows
  bool loading = false;
};

using Private = PrivateData<Children, State>;

Private& private_of(NimbetPreferencesDialog* self);
inline Children& children(NimbetPreferencesDialog* self) { return private_of(self).children; }
inline State& state(NimbetPreferencesDialog* self) { return private_of(self).state(); }

// web_rows.cpp
void build_web_rows(NimbetPreferencesDialog* self);
void render_web_rows(NimbetPreferencesDialog* self);
void start_account_task(NimbetPreferencesDialog* self);

// startup.cpp
void connect_startup_rows(NimbetPreferencesDialog* self);

}  // namespace nimbet::ui::preferences
