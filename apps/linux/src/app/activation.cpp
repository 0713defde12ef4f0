// What an activation does with the main window: the first one builds it, starts the core and the
// shell's tasks in their fixed order (or shows why the core could not start); later ones only
// present it.
#include "app/activation.hpp"

#include <adwaita.h>

#include <format>
#include <optional>
#include <utility>

#include "app/app.hpp"
#include "app/desktop_tasks.hpp"
#include "app/portal_residency.hpp"
#include "app/residency.hpp"
#include "app/sign_in.hpp"
#include "build_config.h"
#include "glib/ref.hpp"
#include "seams/autostart.hpp"
#include "seams/browser.hpp"
#include "seams/clock.hpp"
#include "seams/clock_format.hpp"
#include "seams/notifier.hpp"
#include "ui/about.hpp"
#include "ui/preferences_dialog.hpp"
#include "ui/window.hpp"
#include "ui/window/app_link.hpp"
#include "ui/window/banners.hpp"
#include "ui/window/core_mirror.hpp"
#include "ui/window/quit.hpp"
#include "ui/window/surfaces.hpp"

namespace nimbet {
namespace {

using WeakWindow = glib::WeakRef<NimbetWindow>;

bool is_main_window(GtkWindow* window) { return window && NIMBET_IS_WINDOW(window); }

// A day between two update checks.
constexpr unsigned kUpdateCheckIntervalMs = 86'400'000;

// One update check; its offer goes to the window while the window exists.
void spawn_update_check(const WeakWindow& window, const std::shared_ptr<app::App>& app) {
  if (!app->updates) return;
  // The task keeps the checker it runs on.
  auto check = [](std::shared_ptr<app::UpdateChecker> checker,
                  app::UpdateChecker::Offer offer) -> Task<void> {
    co_await checker->check(std::move(offer));
  };
  spawn(*app->executor, check(app->updates, [window](std::optional<std::string> version) {
    if (auto w = window.lock()) ui::window::set_available_update(w.get(), std::move(version));
  }));
}

// The first check at once and one a day after, holding the window and the App weakly.
void start_update_checks(NimbetWindow* window, const std::shared_ptr<app::App>& app) {
  struct Daily {
    WeakWindow window;
    std::weak_ptr<app::App> app;
  };
  WeakWindow weak(window);
  spawn_update_check(weak, app);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kUpdateCheckIntervalMs,
      +[](gpointer data) -> gboolean {
        auto* daily = static_cast<Daily*>(data);
        auto w = daily->window.lock();
        auto a = daily->app.lock();
        if (!w || !a) return G_SOURCE_REMOVE;
        spawn_update_check(daily->window, a);
        return G_SOURCE_CONTINUE;
      },
      new Daily{weak, app}, +[](gpointer data) { delete static_cast<Daily*>(data); });
}

// The about dialog opens with the window's browser; its diagnostics follow the desktop entry.
void give_about_dialog(NimbetWindow* window, std::shared_ptr<seams::Browser> browser) {
  ui::window::set_about_dialog(
      window,
      [browser = std::move(browser)](bool desktop_entry) {
        return ADW_DIALOG(ui::about::new_dialog(browser, desktop_entry));
      },
      [](AdwDialog* about, bool desktop_entry) {
        ui::about::set_desktop_entry(NIMBET_ABOUT_DIALOG(about), desktop_entry);
      });
}

// The preferences dialog opens with the App's preferences port, the residency and the clock format,
// and shows the session it leaves in the window it was presented on.
void give_preferences_dialog(NimbetWindow* window, const std::shared_ptr<app::App>& app,
                             std::shared_ptr<ui::preferences::StartupResidency> residency,
                             std::shared_ptr<seams::ClockFormatWatch> clock_format) {
  std::weak_ptr<ports::PreferencesPort> weak_port = app::ports_of(app);
  ui::window::set_preferences_dialog(
      window,
      [weak_port, residency = std::move(residency), clock_format = std::move(clock_format)]() -> AdwDialog* {
        auto port = weak_port.lock();
        if (!port) return nullptr;
        return ADW_DIALOG(ui::preferences::new_dialog(ui::preferences::DialogParts{
            .port = std::move(port),
            .residency = residency,
            .clock_format = clock_format.get(),
            .show_session =
                [](GtkWindow* w, const ports::SessionView& view) {
                  if (is_main_window(w)) ui::window::apply_session_state(NIMBET_WINDOW(w), view);
                },
        }));
      },
      [](AdwDialog* preferences) { ui::preferences::load_rows(NIMBET_PREFERENCES_DIALOG(preferences)); });
}

// The core did not start: the window opens on the unavailable surface with the error text.
void show_core_failure(NimbetWindow* window, const std::string& error) {
  g_critical("%s",
        std::format("nothing can run without the core ({})", error).c_str());
  auto browser = std::make_shared<seams::UriBrowser>();
  ui::window::set_browser(window, browser);
  give_about_dialog(window, browser);
  // Without the core nothing posts alerts; the banner still tells whether the desktop entry exists.
  auto alerting = std::make_shared<app::Alerting>();
  alerting->record(seams::DesktopNotifier(NIMBET_APP_ID).entry_present());
  ui::window::set_alerting_source(window, [alerting] { return alerting->state(); });
  ui::window::show_alerting(window);
  ui::window::set_unavailable_detail(window, error);
  ui::window::apply_session_state(window, ports::SessionView::unavailable());
}

// Steps 4 to 18 of the first activation, over a started core.
void wire_core(NimbetWindow* window, std::shared_ptr<app::App> app) {
  WeakWindow weak(window);
  std::weak_ptr<app::App> weak_app = app;
  ui::window::set_port(window, app::ports_of(app));

  // The rejection observer: told on any thread, it signs out on the main loop.
  app->credentials->set_rejection_observer([session = app->session, weak](AuthFailure) {
    app::schedule_rejection_sign_out(session, [weak](const ports::SessionView& view) {
      if (auto w = weak.lock()) ui::window::apply_session_state(w.get(), view);
    });
  });

  // Background residency: the shared record, closing in line with it, and the desktop asked only when
  // starting at login or running in the background is wanted.
  // One Background portal for the process, so that no two of its requests share a handle token.
  auto residency = std::make_shared<ports::Residency>(gtk_window_get_application(GTK_WINDOW(window)));
  auto background = std::make_shared<seams::BackgroundPortal>();
  ui::window::set_residency(window, residency);
  spawn(*app->executor, app::residency::startup(residency, background, app->settings.autostart(),
                                                app->settings.background()));

  // The session actions, the first two sharing the attempt slot, the last the unlock-busy flag.
  auto slot = std::make_shared<std::optional<JoinHandle>>();
  auto busy = std::make_shared<bool>(false);
  ui::window::install_log_in_action(window, [weak, app, slot] {
    if (auto w = weak.lock()) app::start_sign_in(w.get(), app, slot);
  });
  ui::window::install_cancel_log_in_action(window, [weak, app, slot] {
    if (auto w = weak.lock()) app::on_cancel_log_in(w.get(), app, slot);
  });
  ui::window::install_retry_unlock_action(window, [weak, app, busy] {
    if (auto w = weak.lock()) app::start_unlock(w.get(), app, busy);
  });

  // The drivers in order, the suspend and network watches, the revive on becoming active.
  for (auto& driver : app->drivers) app::supervisor::ensure_running(driver, app->host());
  app::App::start_watches(app);
  app::App::start_badge(*app);
  app::App::start_update_checker(*app);
  ui::window::connect_active_changed(window, [weak_app] {
    if (auto a = weak_app.lock()) app::App::revive_drivers(*a);
  });

  // AppImage runs only: the update banner's download page, the update check now and daily.
  if (app->updates) {
    ui::window::connect_update_banner_button(window, [weak, weak_app] {
      auto w = weak.lock();
      auto a = weak_app.lock();
      if (w && a) spawn(*a->executor, app::open_download_page(std::move(w), std::move(a)));
    });
    start_update_checks(window, app);
  }

  // The launcher installer, desktop alerting now and each time the window becomes active (the poster
  // posts while signed in), and the alert banner's button that installs the launcher.
  auto launcher = std::make_shared<app::LauncherInstall>(
      app::LauncherInstall{.installer = std::make_shared<seams::DynamicLauncher>(NIMBET_APP_ID)});
  ui::window::set_alerting_source(window, [weak_app] {
    auto a = weak_app.lock();
    return a ? a->alerts.state() : ports::AlertingState::Unknown;
  });
  app::sync_alerting(window, *app);
  ui::window::connect_active_changed(window, [weak, weak_app] {
    auto a = weak_app.lock();
    auto w = weak.lock();
    if (a && w) app::sync_alerting(w.get(), *a);
  });
  ui::window::connect_alert_banner_button(window, [weak, weak_app, launcher] {
    auto a = weak_app.lock();
    auto w = weak.lock();
    if (a && w) app::start_launcher_install(launcher, w.get(), a);
  });
  ui::window::on_session_applied(window, [weak_app, residency](ui::window::Surface surface) {
    const bool signed_in = surface == ui::window::Surface::SignedIn;
    if (residency->signed_in != signed_in) {
      residency->signed_in = signed_in;
      app::residency::sync_hide_on_close(*residency);
    }
    auto a = weak_app.lock();
    if (a && a->alerts.poster()) a->alerts.poster()->set_enabled(signed_in);
  });

  ui::window::set_browser(window, app->browser);
  give_about_dialog(window, app->browser);

  // The window follows the core, with the wall clock and the clock format.
  auto clock = std::make_shared<seams::SystemClock>();
  std::shared_ptr<seams::ClockFormatWatch> clock_format = seams::ClockFormatWatch::create();
  ui::window::attach_core(window, app::ports_of(app), std::move(clock), clock_format);
  give_preferences_dialog(window, app, std::make_shared<app::PortalResidency>(residency, background),
                          std::move(clock_format));

  // The session as it stands (Starting), then reading the stored credential.
  ui::window::apply_session_state(window, app->session->view());
  app::start_unlock(window, app, busy);
}

}  // namespace

GtkWindow* activate_window(GtkApplication* app) {
  return activate_window(app, [] { return app::start_core(); });
}

GtkWindow* activate_window(GtkApplication* app, const CoreStarter& start) {
  // A window exists: bring it forward, start nothing again.
  if (GtkWindow* active = gtk_application_get_active_window(app)) {
    gtk_window_present(active);
    return nullptr;
  }
  // The main window.
  NimbetWindow* window = ui::window::build_window(app);
  // The core.
  auto started = start();
  if (!started) {
    show_core_failure(window, started.error());
  } else {
    wire_core(window, std::move(*started));
  }
  return GTK_WINDOW(window);
}

GtkWindow* present_active_window(GtkApplication* app) {
  g_application_activate(G_APPLICATION(app));
  GtkWindow* active = gtk_application_get_active_window(app);
  return is_main_window(active) ? active : nullptr;
}

GtkWindow* find_main_window(GtkApplication* app) {
  for (GList* l = gtk_application_get_windows(app); l; l = l->next) {
    if (is_main_window(GTK_WINDOW(l->data))) return GTK_WINDOW(l->data);
  }
  return nullptr;
}

bool confirm_quit(GtkWindow* window) {
  if (!is_main_window(window)) return true;
  NimbetWindow* main_window = NIMBET_WINDOW(window);
  return ui::window::confirm_quit(main_window, true, ui::window::port_of(main_window));
}

void open_notification(GtkWindow* window, std::int64_t id) {
  if (is_main_window(window)) ui::window::route_open_notification(NIMBET_WINDOW(window), id);
}

}  // namespace nimbet
