// The window's desktop tasks: alerting evaluated for the alert banner, the launcher installation with
// its watch for the new entry, and the download page.
#include "app/desktop_tasks.hpp"

#include <glib/gi18n-lib.h>

#include <format>
#include <utility>
#include <variant>

#include "app/alerts.hpp"
#include "app/app.hpp"
#include "build_config.h"
#include "seams/notifier.hpp"
#include "ui/window/app_link.hpp"
#include "ui/window/banners.hpp"

namespace nimbet::app {
namespace {

using WeakWindow = glib::WeakRef<NimbetWindow>;

void log_message(const std::string& text) { g_message("%s", text.c_str()); }

// What the "changed" handler holds: the watch, and the window and App weakly.
struct Watcher {
  std::shared_ptr<EntryWatch> watch;
  WeakWindow window;
  std::weak_ptr<App> app;
};

void on_app_info_changed(GAppInfoMonitor*, gpointer data) {
  // Ending the watch drops this handler's data: keep what is still needed.
  auto* watcher = static_cast<Watcher*>(data);
  std::shared_ptr<EntryWatch> watch = watcher->watch;
  auto window = watcher->window.lock();
  auto app = watcher->app.lock();
  if (!window || !app || sync_alerting(window.get(), *app)) watch->end();
}

}  // namespace

bool sync_alerting(NimbetWindow* window, App& app) {
  const bool enabled = ui::window::current_surface(window) == ui::window::Surface::SignedIn;
  const bool on =
      App::attach_alerts(app, std::make_shared<seams::DesktopNotifier>(NIMBET_APP_ID), system_monotonic, enabled);
  ui::window::show_alerting(window);
  return on;
}

void start_launcher_install(const std::shared_ptr<LauncherInstall>& install, NimbetWindow* window,
                            const std::shared_ptr<App>& app) {
  if (install->running) return;
  install->running = true;
  spawn(*app->executor, install_launcher_task(install, WeakWindow(window), app));
}

Task<void> install_launcher_task(std::shared_ptr<LauncherInstall> install, glib::WeakRef<NimbetWindow> window,
                                 std::weak_ptr<App> app) {
  // The installation answers; the flag goes down even when nothing is left to tell.
  seams::InstallResult result = co_await install->installer->install();
  install->running = false;
  auto w = window.lock();
  auto a = app.lock();
  if (!w || !a) co_return;

  // A failure and no answer are said; a refusal by the user is not.
  if (!result) {
    log_message(std::format("the desktop installed no entry ({})", result.error()));
    ui::window::show_toast(w.get(), N_("alerts_install_failed"));
  } else if (*result == seams::InstallOutcome::Unanswered) {
    log_message("nothing ever answered the install request");
    ui::window::show_toast(w.get(), N_("alerts_install_unanswered"));
  }

  // The desktop may list the new entry only a little later.
  const bool on = sync_alerting(w.get(), *a);
  if (on || (result && *result != seams::InstallOutcome::Installed)) co_return;
  if (install->watch) install->watch->end();
  install->watch = watch_for_desktop_entry(w.get(), a, install->watch_limit);
}

void EntryWatch::end() {
  if (GAppInfoMonitor* monitor = std::exchange(monitor_, nullptr)) {
    g_signal_handler_disconnect(monitor, std::exchange(handler_, 0));
    g_object_unref(monitor);
  }
  if (guint timeout = std::exchange(timeout_, 0)) g_source_remove(timeout);
}

std::shared_ptr<EntryWatch> watch_for_desktop_entry(NimbetWindow* window, const std::shared_ptr<App>& app,
                                                    std::chrono::milliseconds limit) {
  auto watch = std::make_shared<EntryWatch>();
  // The installed applications' changes, until the entry is seen.
  watch->monitor_ = g_app_info_monitor_get();
  watch->handler_ = g_signal_connect_data(
      watch->monitor_, "changed", G_CALLBACK(on_app_info_changed), new Watcher{watch, WeakWindow(window), app},
      +[](gpointer data, GClosure*) { delete static_cast<Watcher*>(data); }, GConnectFlags{});
  // At most this long.
  watch->timeout_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()),
      +[](gpointer data) -> gboolean {
        auto& w = *static_cast<std::shared_ptr<EntryWatch>*>(data);
        w->timeout_ = 0;  // this source ends as it returns
        w->end();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<EntryWatch>(watch),
      +[](gpointer data) { delete static_cast<std::shared_ptr<EntryWatch>*>(data); });
  return watch;
}

std::string download_page_address() { return std::format("https://{}/linux/", NIMBET_DOWNLOAD_HOST); }

Task<void> open_download_page(glib::Ref<NimbetWindow> window, std::shared_ptr<App> app) {
  return ui::window::open_page(ports_of(app), download_page_address(),
                               glib::Ref<GtkWindow>::share(GTK_WINDOW(window.get())), G_LOG_LEVEL_MESSAGE,
                               "no browser opened for the download page");
}

}  // namespace nimbet::app
