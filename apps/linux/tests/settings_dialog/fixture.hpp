// The preferences dialog under test: the real core over the scripted HTTP transport on the GLib main
// context, an application state with settings in memory, a fake browser and a fake residency, and
// the dialog presented on a window of its own.
#pragma once

#include <adwaita.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "models/web_links.hpp"
#include "nimbet_state.hpp"
#include "scripted_http.hpp"
#include "scripted_ws.hpp"
#include "seams/clock_format.hpp"
#include "ui/preferences_dialog.hpp"
#include "ui/preferences_dialog/private.hpp"

namespace nimbet::testing::settings_dialog {

void init_toolkit();
// Runs the default main context until `done` holds or `timeout_ms` passed; returns `done()`.
bool pump_until(const std::function<bool()>& done, int timeout_ms = 10000);
// Runs the default main context until nothing is pending.
void pump();
// Labels in `root`'s tree showing exactly `text`.
std::size_t labels_showing(GtkWidget* root, const std::string& text);

class FakeBrowser final : public seams::Browser {
 public:
  Task<seams::OpenResult> open(std::string address, glib::Ref<GtkWindow> parent) override;
  std::vector<std::string> opened;
  std::vector<bool> had_parent;
  seams::OpenResult answer{};
};

class FakeResidency final : public ui::preferences::StartupResidency {
 public:
  Task<std::optional<ui::preferences::ResidencyGrant>> apply(bool autostart, bool background) override;
  void set_wanted(bool wanted) override { wanted_calls.push_back(wanted); }
  void sync_hide_on_close() override { ++syncs; }

  std::vector<ui::preferences::ResidencyRequest> requests;
  // The answer of the next request: none is an unavailable portal.
  std::optional<ui::preferences::ResidencyGrant> answer;
  std::vector<bool> wanted_calls;
  int syncs = 0;
};

// A delivery-settings record as the service would have returned it.
DeliverySettings destination(std::string start = "22:00", std::string end = "07:00", bool paused = false);

struct DialogFixture : ::testing::Test {
  std::shared_ptr<ScriptedHttp> http = std::make_shared<ScriptedHttp>();
  std::shared_ptr<ManualCredentialStore> credentials = std::make_shared<ManualCredentialStore>();
  std::shared_ptr<app::App> app;
  std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
  std::shared_ptr<FakeResidency> residency = std::make_shared<FakeResidency>();
  std::unique_ptr<seams::ClockFormatWatch> clock;
  std::shared_ptr<models::WebLinks> links;  // the application's
  std::vector<ports::SessionView> shown_views;
  GtkWindow* window = nullptr;
  NimbetPreferencesDialog* dialog = nullptr;

  DialogFixture();
  ~DialogFixture() override;

  // Registers this desktop with `settings`, as the registration driver would.
  void register_destination(const DeliverySettings& settings);
  // Opens the dialog on the fixture's window with the given clock.
  void open(bool twelve_hour = false);
  // Takes the core's pending edit (none when nothing was sent since the last take).
  std::optional<SettingsEdit> take_edit();

  ui::preferences::Children& rows() { return ui::preferences::children(dialog); }
  std::size_t toasts(const char* key) { return labels_showing(GTK_WIDGET(dialog), key); }
};

}  // namespace nimbet::testing::settings_dialog
