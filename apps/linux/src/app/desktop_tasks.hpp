// The window's tasks that reach the desktop rather than the service: desktop alerting evaluated for
// the alert banner, the launcher installation started from that banner with the short watch for the
// new desktop entry, and the download page opened from the update banner.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <string>

#include "glib/ref.hpp"
#include "seams/dynamic_launcher.hpp"
#include "task/task.hpp"
#include "ui/window.hpp"

namespace nimbet::app {

struct App;

// How long the desktop-entry watch waits for the entry after an installation.
inline constexpr std::chrono::milliseconds kEntryWatchLimit{30'000};

// Evaluates desktop alerting for the window (the poster posts while the window shows the signed-in
// session) and shows the alert banner when it is off; whether alerting is on.
bool sync_alerting(NimbetWindow* window, App& app);

class EntryWatch;

// The alert banner's installation state: the installer, the flag raised from the button press until
// the installation has answered, and the entry watch the last installation started (ended when the
// next one starts its own).
struct LauncherInstall {
  std::shared_ptr<seams::LauncherInstaller> installer;
  bool running = false;
  std::chrono::milliseconds watch_limit = kEntryWatchLimit;
  std::shared_ptr<EntryWatch> watch = nullptr;
};

// The alert banner's button: one installation at a time; a press while one runs starts nothing.
void start_launcher_install(const std::shared_ptr<LauncherInstall>& install, NimbetWindow* window,
                            const std::shared_ptr<App>& app);

// Installs the launcher, reports a failure or no answer as a message and a toast, evaluates alerting
// again and, after an installation or a failure that left it off, watches for the entry (the watch of
// an earlier installation ends first).
Task<void> install_launcher_task(std::shared_ptr<LauncherInstall> install, glib::WeakRef<NimbetWindow> window,
                                 std::weak_ptr<App> app);

// The desktop-entry watch: the installed applications' "changed" evaluates alerting again until it is
// on, the window or the App is gone, or `limit` passed. Ending it twice does nothing.
class EntryWatch {
 public:
  EntryWatch() = default;
  EntryWatch(const EntryWatch&) = delete;
  EntryWatch& operator=(const EntryWatch&) = delete;
  ~EntryWatch() { end(); }

  bool active() const { return monitor_ != nullptr; }
  void end();

 private:
  friend std::shared_ptr<EntryWatch> watch_for_desktop_entry(NimbetWindow*, const std::shared_ptr<App>&,
                                                             std::chrono::milliseconds);
  GAppInfoMonitor* monitor_ = nullptr;  // owned
  gulong handler_ = 0;
  guint timeout_ = 0;
};

// Starts the watch; the result is for looking at it, the watch keeps itself.
std::shared_ptr<EntryWatch> watch_for_desktop_entry(NimbetWindow* window, const std::shared_ptr<App>& app,
                                                    std::chrono::milliseconds limit = kEntryWatchLimit);

// The download page: the directory "/linux/" on the download host.
std::string download_page_address();
// Opens the download page over the window; a failure is only logged.
Task<void> open_download_page(glib::Ref<NimbetWindow> window, std::shared_ptr<App> app);

}  // namespace nimbet::app
