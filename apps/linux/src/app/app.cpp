// Core start and the App's operations: reviving the drivers and the suspend and network watches.
#include "app/app.hpp"

#include <glib.h>

#include <utility>

#include "app/open_store.hpp"
#include "build_config.h"
#include "crash/crash_reports.hpp"
#include "http_transport.hpp"
#include "i18n.hpp"
#include "inbox.hpp"
#include "nimbet.hpp"
#include "runtime_timer.hpp"
#include "runtime_ws.hpp"
#include "seams/network_watch.hpp"
#include "seams/packaging.hpp"
#include "seams/secret_key.hpp"
#include "seams/suspend_watch.hpp"
#include "start_error.hpp"
#include "session.hpp"
#include "store/store.hpp"

namespace nimbet::app {

namespace {

constexpr unsigned kSuspendTickMs = 10'000;

}  // namespace

std::expected<std::shared_ptr<App>, std::string> start_core() {
  return start_core(CoreStart{.report = [](std::string_view context, std::string_view error) {
    report_error(context, error);
  }});
}

std::expected<std::shared_ptr<App>, std::string> start_core(CoreStart start) {
  // The store.
  auto store = open_store("store.sqlite");
  if (!store) return std::unexpected(std::move(store.error()));
  // The sealed credential store.
  auto keys = std::make_shared<seams::SecretPortalKey>();
  auto credentials = std::make_shared<seams::PortalCredentialStore>(std::move(keys), start.report);
  // The HTTP transport, the timer and the WebSocket connector.
  auto http = transport::RuntimeHttpTransport::create();
  if (!http) return std::unexpected(transport::to_string(http.error()));
  auto timer = transport::RuntimeTimer::create();
  if (!timer) return std::unexpected(transport::to_string(timer.error()));
  auto ws = transport::RuntimeWsConnector::create();
  if (!ws) return std::unexpected(transport::to_string(ws.error()));
  // The configuration with the request language.
  Config config = std::move(start.config);
  config.locale = i18n::preferred_language();
  // The core.
  auto core = Nimbet::create(std::move(config), *http, credentials, *store, *timer, *ws);

  // The browser.
  auto browser = std::make_shared<seams::UriBrowser>();
  // The settings (in memory, with one warning, when no schema is installed).
  SettingsStore settings = SettingsStore::open();
  // The packaging decides whether there are update checks.
  [[maybe_unused]] Packaging packaging = packaging::from_environment();
  // The device identity; without an id this install registers nothing.
  DeviceIdentity device = load_device_id(NIMBET_APP_ID);
  if (device.id) core->set_device_info(*device.id, AppType::linux, device.name);
  // The inbox model.
  auto inbox = Inbox::create(*store);
  // The drivers.
  std::vector<Driver> drivers;
  drivers.push_back(supervisor::sync_driver("sync", core).with_nudge(core));
  drivers.push_back(supervisor::registration_driver("registration", core));
  drivers.push_back(supervisor::settings_save_driver("settings-save", core));
  // The clock; its boot reading is the last forced re-registration.
  auto clock = std::make_shared<seams::SystemClock>();
  seams::ClockDuration started = clock->now().boot;
  // The session and its handle.
  auto session = std::make_shared<SessionHandle>(Session::create());
  // The App, with nothing of the desktop alerts and the badge yet.
  auto app = std::make_shared<App>(App{
      .core = std::move(core),
      .store = std::move(*store),
      .inbox = std::move(inbox),
      .drivers = std::move(drivers),
      .clock = std::move(clock),
      .last_forced_re_registration = started,
      .credentials = std::move(credentials),
      .browser = std::move(browser),
      .settings = std::move(settings),
      .session = std::move(session),
      .device = std::move(device),
      .report = std::move(start.report),
      .executor = std::make_unique<glib::MainContextExecutor>(),
  });
  return app;
}

Task<seams::OpenResult> App::open_uri(std::string address, glib::Ref<GtkWindow> parent) {
  co_return co_await browser->open(std::move(address), std::move(parent));
}

void App::revive_drivers(App& app) {
  supervisor::revive(app.drivers, app.host(), *app.clock, app.last_forced_re_registration,
                     [core = app.core] { core->force_registration(); });
}

void App::network_available(const std::weak_ptr<App>& app) {
  if (auto strong = app.lock()) revive_drivers(*strong);
}

void App::start_watches(const std::shared_ptr<App>& app) {
  struct Tick {
    seams::SuspendWatch watch;
    std::weak_ptr<App> app;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kSuspendTickMs,
      +[](gpointer data) -> gboolean {
        auto* tick = static_cast<Tick*>(data);
        if (tick->watch.tick()) {
          if (auto strong = tick->app.lock()) revive_drivers(*strong);
        }
        return G_SOURCE_CONTINUE;
      },
      new Tick{seams::SuspendWatch(std::make_shared<seams::SystemClock>()), app},
      +[](gpointer data) { delete static_cast<Tick*>(data); });
  seams::NetworkWatch::start([weak = std::weak_ptr<App>(app)] { network_available(weak); });
}

}  // namespace nimbet::app
