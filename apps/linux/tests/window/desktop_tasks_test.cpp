// The window's desktop tasks over the real core: the launcher installation's outcomes (what is
// logged, shown and watched), one installation per button however often it is pressed, the watch for
// the new desktop entry against the real app-info monitor and its time limit, the preferences action's
// one dialog, and the help and download pages opened through a scripted OpenURI portal.
#include <adwaita.h>
#include <glib/gi18n-lib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop_tasks.hpp"
#include "build_config.h"
#include "i18n.hpp"
#include "seams/browser.hpp"
#include "task/oneshot.hpp"
#include "tests/log_capture.hpp"
#include "tests/shell_core/fake_openuri_portal.hpp"
#include "tests/window/actions_support.hpp"
#include "tests/window/support.hpp"
#include "ui/preferences_dialog.hpp"
#include "ui/window/app_link.hpp"
#include "ui/window/banners.hpp"
#include "ui/window/private.hpp"
#include "ui/window/surfaces.hpp"

namespace nimbet::testing::window {
namespace {

using namespace std::chrono_literals;
using seams::InstallOutcome;
using seams::InstallResult;

// An installer that answers when the test says.
class FakeInstaller final : public seams::LauncherInstaller {
 public:
  Task<InstallResult> install() override {
    ++calls;
    auto receiver = answers_.emplace_back().receiver();
    auto got = co_await receiver.receive();
    co_return got ? *got : InstallResult(std::unexpected(std::string("no answer given")));
  }
  void answer(InstallResult result) { answers_.back().send(std::move(result)); }
  int calls = 0;

 private:
  std::vector<OneShotSender<InstallResult>> answers_;
};

// Whether a handler watches the installed applications.
bool entry_watched() {
  auto monitor = glib::Ref<GAppInfoMonitor>::adopt(g_app_info_monitor_get());
  return g_signal_has_handler_pending(monitor.get(), g_signal_lookup("changed", G_TYPE_APP_INFO_MONITOR), 0,
                                      FALSE);
}

// Whether a label of the window shows the translated key (a toast's title).
bool showing(NimbetWindow* window, const char* key) {
  const std::string text = _(key);
  for (GtkWidget* label : find_all(GTK_WIDGET(window), GTK_TYPE_LABEL)) {
    if (text == gtk_label_get_text(GTK_LABEL(label))) return true;
  }
  return false;
}

// What was logged from record number `from` on.
std::vector<LogRecord> since(const LogCapture& log, std::size_t from) {
  auto all = log.records();
  return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
}

struct DesktopWindow : ::testing::Test {
  LogCapture log;
  CoreApp core;
  NimbetWindow* window = new_window();
  DesktopWindow() {
    ui::window::set_port(window, app::ports_of(core.app));
    ui::window::set_alerting_source(window, [a = core.app.get()] { return a->alerts.state(); });
  }
  ~DesktopWindow() override {
    destroy_window(window);
    core.app->executor->cancel_all();
    pump();
  }
  ports::AlertingState alerting() { return core.app->alerts.state(); }
  bool alert_banner_revealed() { return adw_banner_get_revealed(ui::window::children(window).alert_banner); }
};

TEST_F(DesktopWindow, InstallOutcomesAreLoggedShownAndWatched) {
  struct Case {
    const char* name;
    InstallResult result;
    const char* message;  // logged at message level, or null
    const char* toast;    // shown, or null
    bool watch;
  };
  const Case cases[] = {
      {"declined", InstallOutcome::Declined, nullptr, nullptr, false},
      {"unanswered", InstallOutcome::Unanswered, "nothing ever answered the install request",
       "alerts_install_unanswered", false},
      {"failed", std::unexpected(std::string("the portal went away")),
       "the desktop installed no entry (the portal went away)", "alerts_install_failed", true},
      // Installed, but the desktop does not list the entry yet.
      {"installed", InstallOutcome::Installed, nullptr, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t mark = log.records().size();
    auto installer = std::make_shared<FakeInstaller>();
    auto install = std::make_shared<app::LauncherInstall>(
        app::LauncherInstall{.installer = installer, .running = false, .watch_limit = 3s});
    app::start_launcher_install(install, window, core.app);
    pump();
    ASSERT_EQ(installer->calls, 1);
    EXPECT_TRUE(install->running);
    installer->answer(c.result);
    ASSERT_TRUE(pump_until([&] { return !install->running; }));
    pump();

    std::vector<std::string> logged;
    for (const auto& r : since(log, mark)) {
      if (r.level & G_LOG_LEVEL_MESSAGE) logged.push_back(r.message);
    }
    EXPECT_EQ(logged, c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    for (const char* key : {"alerts_install_unanswered", "alerts_install_failed"}) {
      EXPECT_EQ(showing(window, key), c.toast && std::string(c.toast) == key) << key;
    }
    EXPECT_EQ(alerting(), ports::AlertingState::EntryAbsent) << "alerting was evaluated again";
    EXPECT_EQ(entry_watched(), c.watch);
    // The watch ends by itself within its limit.
    EXPECT_TRUE(pump_until([] { return !entry_watched(); }));
    // The toast goes before the next case (the overlay shows one at a time).
    ASSERT_TRUE(pump_until(
        [&] { return !showing(window, "alerts_install_unanswered") && !showing(window, "alerts_install_failed"); },
        20000));
  }
}

TEST_F(DesktopWindow, PressingTheButtonTwiceStartsOneInstallation) {
  auto installer = std::make_shared<FakeInstaller>();
  auto install = std::make_shared<app::LauncherInstall>(app::LauncherInstall{.installer = installer});
  ui::window::connect_alert_banner_button(window, [this, install] {
    app::start_launcher_install(install, window, core.app);
  });
  auto* banner = ui::window::children(window).alert_banner;
  g_signal_emit_by_name(banner, "button-clicked");
  g_signal_emit_by_name(banner, "button-clicked");
  pump();
  EXPECT_EQ(installer->calls, 1);
  installer->answer(InstallOutcome::Declined);
  ASSERT_TRUE(pump_until([&] { return !install->running; }));
  g_signal_emit_by_name(banner, "button-clicked");
  pump();
  EXPECT_EQ(installer->calls, 2) << "once answered, the button installs again";
  installer->answer(InstallOutcome::Declined);
  ASSERT_TRUE(pump_until([&] { return !install->running; }));
}

TEST_F(DesktopWindow, TheWatchEndsAfterItsLimit) {
  EXPECT_FALSE(app::sync_alerting(window, *core.app));
  auto watch = app::watch_for_desktop_entry(window, core.app, 200ms);
  EXPECT_TRUE(watch->active());
  EXPECT_TRUE(entry_watched());
  ASSERT_TRUE(pump_until([&] { return !watch->active(); }));
  EXPECT_FALSE(entry_watched());
  EXPECT_TRUE(alert_banner_revealed());
  watch->end();  // a second end does nothing
  EXPECT_FALSE(watch->active());
}

// The real app-info monitor sees an entry written into a user applications folder that did not exist:
// alerting turns on, the alert banner goes and the watch ends.
TEST_F(DesktopWindow, TheWatchSeesAnEntryInANewApplicationsFolder) {
  const std::string folder = std::string(g_get_user_data_dir()) + "/applications";
  const std::string file = folder + "/" NIMBET_APP_ID ".desktop";
  ASSERT_FALSE(g_file_test(folder.c_str(), G_FILE_TEST_EXISTS)) << "the folder must be new";
  ASSERT_FALSE(app::sync_alerting(window, *core.app));
  ASSERT_TRUE(alert_banner_revealed());

  auto watch = app::watch_for_desktop_entry(window, core.app, 60s);
  ASSERT_EQ(g_mkdir_with_parents(folder.c_str(), 0700), 0);
  {
    // GLib lists an entry only when its Exec program is found.
    std::ofstream out(file);
    out << "[Desktop Entry]\nType=Application\nName=Nimbet\nExec=true\n";
  }
  EXPECT_TRUE(pump_until([&] { return !watch->active(); }, 30000)) << "the entry was never seen";
  EXPECT_EQ(alerting(), ports::AlertingState::EntryPresent);
  EXPECT_FALSE(alert_banner_revealed());

  // The entry goes again, for the tests after this one.
  std::remove(file.c_str());
  EXPECT_TRUE(pump_until([&] { return !app::sync_alerting(window, *core.app); }, 30000));
}

TEST_F(DesktopWindow, ThePreferencesActionPresentsOneDialog) {
  int made = 0;
  int reloaded = 0;
  ui::window::set_preferences_dialog(
      window,
      [&]() -> AdwDialog* {
        ++made;
        return ADW_DIALOG(ui::preferences::new_dialog(ui::preferences::DialogParts{.port = app::ports_of(core.app), .residency = {}, .clock_format = nullptr, .show_session = {}}));
      },
      [&](AdwDialog* d) {
        ++reloaded;
        ui::preferences::load_rows(NIMBET_PREFERENCES_DIALOG(d));
      });
  ui::window::apply_session_state(window, ports::SessionView::signed_in());
  ASSERT_TRUE(enabled(window, "preferences"));
  g_action_group_activate_action(G_ACTION_GROUP(window), "preferences", nullptr);
  pump();
  AdwDialog* shown = adw_application_window_get_visible_dialog(ADW_APPLICATION_WINDOW(window));
  ASSERT_TRUE(shown);
  EXPECT_TRUE(NIMBET_IS_PREFERENCES_DIALOG(shown));
  g_action_group_activate_action(G_ACTION_GROUP(window), "preferences", nullptr);
  pump();
  EXPECT_EQ(adw_application_window_get_visible_dialog(ADW_APPLICATION_WINDOW(window)), shown);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(reloaded, 1) << "presented again, its local rows are read again";

  // Closed, it is forgotten: the next activation builds a new one.
  adw_dialog_force_close(shown);
  pump();
  EXPECT_EQ(ui::window::state(window).preferences, nullptr);
  g_action_group_activate_action(G_ACTION_GROUP(window), "preferences", nullptr);
  pump();
  EXPECT_EQ(made, 2);
  adw_dialog_force_close(adw_application_window_get_visible_dialog(ADW_APPLICATION_WINDOW(window)));
  pump();
}

// The help action and the update banner's download page through the browser seam: the address, and a
// failure that is only logged.
TEST_F(DesktopWindow, HelpAndDownloadPagesOpenTheirAddresses) {
  auto& portal = openuri_portal();
  core.app->browser = std::make_shared<seams::UriBrowser>();
  struct Case {
    const char* name;
    std::function<void()> open;
    std::string address;
    GLogLevelFlags level;
    const char* failure;  // the log text's start
  };
  const Case cases[] = {
      {"help", [&] { g_action_group_activate_action(G_ACTION_GROUP(window), "help", nullptr); },
       "https://" NIMBET_WEB_HOST "/support", G_LOG_LEVEL_WARNING, "nothing opened the help page ("},
      {"download",
       [&] {
         spawn(*core.app->executor,
               app::open_download_page(glib::Ref<NimbetWindow>::share(window), core.app));
       },
       "https://" NIMBET_DOWNLOAD_HOST "/linux/", G_LOG_LEVEL_MESSAGE,
       "no browser opened for the download page ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool refuse : {false, true}) {
      const std::size_t mark = log.records().size();
      portal.reset();
      if (refuse) portal.script(FakeOpenUriPortal::Answer::Refuse);
      c.open();
      ASSERT_TRUE(pump_until([&] { return portal.uris().size() == 1; }));
      portal.settle();
      pump();
      EXPECT_EQ(portal.uris(), std::vector<std::string>{c.address});
      std::vector<std::string> failures;
      for (const auto& r : since(log, mark)) {
        if (r.message.starts_with(c.failure)) {
          EXPECT_TRUE(r.level & c.level) << r.message;
          failures.push_back(r.message);
        }
      }
      ASSERT_EQ(failures.size(), refuse ? 1u : 0u);
      if (refuse) {
        EXPECT_NE(failures[0].find(FakeOpenUriPortal::kRefusal), std::string::npos) << failures[0];
      }
    }
  }
  portal.reset();
}

}  // namespace
}  // namespace nimbet::testing::window
