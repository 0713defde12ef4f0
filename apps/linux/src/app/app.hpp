// The application state built once by core start: the core over the real platform objects, the
// store and inbox, the drivers and their supervision, the clock, the seams the window and the shell's
// tasks use, and the session handle. Shared through one reference-counted cell on the main thread.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "app/alerts.hpp"
#include "app/badge.hpp"
#include "app/ports.hpp"
#include "app/session_handle.hpp"
#include "app/supervisor.hpp"
#include "app/updates.hpp"
#include "config.hpp"
#include "glib/main_context_executor.hpp"
#include "models/web_links.hpp"
#include "ports/bridge.hpp"
#include "seams/browser.hpp"
#include "seams/clock.hpp"
#include "seams/credentials.hpp"
#include "seams/device.hpp"
#include "seams/settings_store.hpp"

namespace nimbet {
class Inbox;
class Nimbet;
class Store;
}  // namespace nimbet

namespace nimbet::app {

struct App {
  std::shared_ptr<Nimbet> core;
  std::shared_ptr<Store> store;
  std::shared_ptr<Inbox> inbox;
  // "sync", "registration", "settings-save", in this order.
  std::vector<Driver> drivers;
  std::shared_ptr<const seams::Clock> clock;
  // The boot-clock reading of the last forced re-registration (the start, at first).
  seams::ClockDuration last_forced_re_registration;
  std::shared_ptr<seams::ObservableCredentialStore> credentials;
  std::shared_ptr<seams::Browser> browser;
  // The account's web pages being opened or failed, kept across preferences dialogs.
  std::shared_ptr<models::WebLinks> web_links = std::make_shared<models::WebLinks>();
  SettingsStore settings;
  std::shared_ptr<SessionHandle> session;
  DeviceIdentity device;
  // Sends driver errors to the crash-report client.
  ErrorReporter report;
  // The update check of AppImage runs (set by `start_update_checker`); null otherwise.
  std::shared_ptr<UpdateChecker> updates;
  // The launcher badge and the store bridge that wakes it, once started.
  std::shared_ptr<ports::SubscriptionBridge> badge_bridge;
  std::shared_ptr<LauncherBadge> badge;
  // Desktop alerts: what the last entry check found, and the poster once an entry was found.
  Alerting alerts;
  // What the window, its panes and the preferences dialog are given of the App (`ports_of`).
  std::shared_ptr<AppPorts> ports;
  // The one hand-over of the core's tasks to the default main context: every driver and every task the
  // shell spawns for the core runs here, and results from the transport's threads are posted back to
  // it, never run inline. Declared last, so it is destroyed first and no task outlives the rest.
  std::unique_ptr<glib::MainContextExecutor> executor;

  supervisor::Host host() { return supervisor::Host{*executor, report}; }

  // Opens the address with the browser, on `parent` when given, and hands back its answer.
  Task<seams::OpenResult> open_uri(std::string address, glib::Ref<GtkWindow> parent);

  // For each driver in order its nudge (when it has one) and a start unless it runs; then the forced
  // re-registration when 300 s of boot time passed since the last one.
  static void revive_drivers(App& app);
  // `revive_drivers` while the App still exists; nothing once it is gone.
  static void network_available(const std::weak_ptr<App>& app);
  // The 10 s suspend tick and the network watch, each holding the App weakly for the process's life.
  static void start_watches(const std::shared_ptr<App>& app);
  // The launcher badge over the store, replacing (and switching off) one kept before; none without a
  // session bus.
  static void start_badge(App& app);
  // The update checker of AppImage runs; none otherwise.
  static void start_update_checker(App& app);
  // Checks for the desktop entry and creates the alert poster at the first check that finds one;
  // whether alerting is on. `enabled`: the window shows the signed-in session.
  static bool attach_alerts(App& app, std::shared_ptr<seams::Notifier> notifier, MonotonicClock clock,
                            bool enabled);
};

// What core start takes from outside; the defaults are the program's own.
struct CoreStart {
  // The core configuration; its request language is set at start.
  Config config = Config::default_config();
  // The crash-report client's error report.
  ErrorReporter report;
};

// Builds the App in its fixed order; fails with the text of the store, the transport, the timer or
// the WebSocket connector when one of them cannot be had.
std::expected<std::shared_ptr<App>, std::string> start_core(CoreStart start);
std::expected<std::shared_ptr<App>, std::string> start_core();

}  // namespace nimbet::app
