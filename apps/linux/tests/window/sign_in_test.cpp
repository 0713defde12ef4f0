// The first activation and the sign-in and session tasks for real, inside desktop-env with a scripted
// Secret portal, against the local double of the service over the real transport.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/activation.hpp"
#include "app/app.hpp"
#include "credentials/test_support.hpp"
#include "double_environment.hpp"
#include "seams/credentials.hpp"
#include "seams/secret_key.hpp"
#include "support.hpp"
#include "ui/preferences_dialog.hpp"
#include "ui/preferences_dialog/private.hpp"
#include "ui/window/app_link.hpp"
#include "ui/window/core_mirror.hpp"
#include "ui/window/private.hpp"

namespace nimbet::testing::window {
namespace {

namespace fs = std::filesystem;
namespace w = nimbet::ui::window;
using w::Surface;

// The toolkit first, then the portal and the double.
class SignInEnvironment final : public DoubleEnvironment {
 public:
  void SetUp() override {
    init_toolkit();
    DoubleEnvironment::SetUp();
  }
};

SignInEnvironment* const env =
    static_cast<SignInEnvironment*>(::testing::AddGlobalTestEnvironment(new SignInEnvironment));

// A desktop without a browser.
class NoBrowser final : public seams::Browser {
 public:
  Task<seams::OpenResult> open(std::string, glib::Ref<GtkWindow>) override {
    co_return std::unexpected(std::string("no browser here"));
  }
};

bool has_line_starting(GLogLevelFlags level, std::string_view prefix) {
  for (const LogLine& l : logged()) {
    if (l.level == level && l.text.starts_with(prefix)) return true;
  }
  return false;
}

class SignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env->svc) << "the double did not start";
    ASSERT_TRUE(env->svc->reset());
    fs::remove_all(folder);
    clear_logs();
  }
  void TearDown() override {
    if (win) destroy_window(win);
    fs::remove_all(folder);
  }

  // Activates with the core against the double; `stored` is saved as the credential first.
  void activate(std::optional<std::string> stored = std::nullopt) {
    CoreStarter start = [this, stored]() -> std::expected<std::shared_ptr<app::App>, std::string> {
      Config config = Config::default_config();
      config.base_url = env->svc->base_url();
      auto started = app::start_core(app::CoreStart{.config = config, .report = {}});
      if (!started) return started;
      (*started)->browser = std::make_shared<NoBrowser>();
      if (stored) {
        auto saved = run_on_main((*started)->credentials->save(*stored));
        if (!saved) return std::unexpected(saved.error().text);
      }
      started_app = *started;
      return started;
    };
    auto* window = activate_window(application(), start);
    ASSERT_TRUE(window);
    win = NIMBET_WINDOW(window);
    gtk_window_present(window);
  }

  // Seals `token` as an earlier run of the program did, under the secret the scripted portal gives.
  void save_as_earlier_run(const std::string& token) {
    seams::PortalCredentialStore earlier(std::make_shared<seams::SecretPortalKey>(), {});
    env->portal->script({SecretScript{}});
    auto saved = run_on_main(earlier.save(token));
    ASSERT_TRUE(saved) << saved.error().text;
  }

  Surface surface() const { return w::state(win).surface; }
  bool reaches(Surface s) {
    return window::pump_until([&] { return surface() == s; }, 30000);
  }
  void activate_action(const char* name) {
    g_action_group_activate_action(G_ACTION_GROUP(win), name, nullptr);
  }
  std::string waiting_text() const { return gtk_label_get_text(w::children(win).waiting_label); }

  int requests_to(std::string_view method, std::string_view path_end) {
    auto requests = env->svc->requests();
    if (!requests) return -1;
    return static_cast<int>(std::ranges::count_if(*requests, [&](const e2e::LoggedRequest& r) {
      return r.method == method && r.path.ends_with(path_end);
    }));
  }

  fs::path folder = fs::path(g_get_user_data_dir()) / "nimbet";
  NimbetWindow* win = nullptr;
  // The App the activation started, held weakly as the test only looks at it.
  std::weak_ptr<app::App> started_app;
};

TEST_F(SignIn, WithoutABrowserTheCodeShowsAndTheApprovedGrantSignsIn) {
  ASSERT_TRUE(env->svc->set_grant(e2e::GrantMode::Approve, 2));
  activate();
  // Nothing stored: signed out without a session check.
  ASSERT_TRUE(reaches(Surface::SignedOut));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w::children(win).notice_label)));
  EXPECT_EQ(requests_to("GET", "/auth/session"), 0);

  activate_action("log-in");
  ASSERT_TRUE(window::pump_until([&] { return waiting_text().find("\u2068") != std::string::npos; }, 30000))
      << "the code and address were not shown";
  EXPECT_TRUE(has_line_starting(G_LOG_LEVEL_WARNING, "no browser opened for the approval page (no browser here)"));
  ASSERT_TRUE(reaches(Surface::SignedIn));

  // A second log-in while signed in starts nothing.
  activate_action("log-in");
  window::pump();
  EXPECT_EQ(surface(), Surface::SignedIn);
}

TEST_F(SignIn, CancelSignsOutWithoutANoticeAndTheOldAttemptNeverShowsAgain) {
  ASSERT_TRUE(env->svc->set_grant(e2e::GrantMode::Manual));
  activate();
  ASSERT_TRUE(reaches(Surface::SignedOut));
  activate_action("log-in");
  ASSERT_TRUE(window::pump_until([&] { return waiting_text().find("\u2068") != std::string::npos; }, 30000));
  EXPECT_EQ(surface(), Surface::SigningIn);

  activate_action("cancel-log-in");
  EXPECT_EQ(surface(), Surface::SignedOut);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w::children(win).notice_label)));
  // The approval arrives too late: the stopped attempt polls no more and shows nothing.
  ASSERT_TRUE(env->svc->approve_grant());
  const int polls = requests_to("POST", "/auth/token");
  window::pump_until([] { return false; }, 3000);
  EXPECT_EQ(surface(), Surface::SignedOut);
  EXPECT_EQ(requests_to("POST", "/auth/token"), polls);
  EXPECT_FALSE(has_line_starting(G_LOG_LEVEL_WARNING, "the abandoned sign-in may have left"));
}

TEST_F(SignIn, StoredCredentialThatTheServiceKnowsStaysSignedIn) {
  auto token = env->svc->issue_token();
  ASSERT_TRUE(token) << token.error();
  activate(*token);
  ASSERT_TRUE(reaches(Surface::SignedIn));
  ASSERT_TRUE(window::pump_until([&] { return requests_to("GET", "/auth/session") == 1; }, 30000));
  window::pump_until([] { return false; }, 500);
  EXPECT_EQ(surface(), Surface::SignedIn);
  EXPECT_FALSE(has_line_starting(G_LOG_LEVEL_MESSAGE, "the stored session did not verify"));
}

TEST_F(SignIn, SecondActivationStartsNothingAgain) {
  activate();
  ASSERT_TRUE(reaches(Surface::SignedOut));
  const auto app = started_app.lock();
  ASSERT_TRUE(app);
  EXPECT_TRUE(app->badge) << "the badge runs on the session bus";
  EXPECT_FALSE(app->updates) << "no update check outside an AppImage";
  // No desktop entry is installed here: alerting is off, said once.
  EXPECT_EQ(app->alerts.state(), ports::AlertingState::EntryAbsent);
  for (const auto& d : app->drivers) EXPECT_EQ(d.slot->generation, 1u) << d.name;
  EXPECT_EQ(activate_window(application()), nullptr);
  window::pump();
  for (const auto& d : app->drivers) EXPECT_EQ(d.slot->generation, 1u) << d.name;
  EXPECT_EQ(w::port_of(win), app::ports_of(app));
  EXPECT_EQ(std::ranges::count_if(logged(), [](const LogLine& l) {
              return l.text == "no desktop entry for this app id; alerting is off";
            }),
            1);
}

TEST_F(SignIn, StoredCredentialThatTheServiceRefusesSignsOut) {
  auto token = env->svc->issue_token();
  ASSERT_TRUE(token) << token.error();
  ASSERT_TRUE(env->svc->revoke_token(*token));
  activate(*token);
  // The signed-out surface also shows while the stored credential is still being checked: wait for
  // the verdict itself.
  EXPECT_TRUE(window::pump_until(
      [] { return has_line_starting(G_LOG_LEVEL_MESSAGE, "the stored session did not verify ("); }, 30000));
  ASSERT_TRUE(reaches(Surface::SignedOut)) << "the refused session did not end";
  EXPECT_GE(requests_to("GET", "/auth/session"), 1);
}

// Sealed by an earlier run of the program; this run's first request for the secret is turned down:
// the user dismissed the desktop's prompt, or the portal could not be asked (it turned the call down).
// Either way the session is locked with the file kept, and a retry signs in.
TEST_F(SignIn, LockedCredentialStoreUnlocksOnRetry) {
  struct Restore {
    ~Restore() { env->portal->reset(); }
  } restore;
  SecretScript dismissed, unreachable;
  dismissed.responses = {1};
  unreachable.refuse_call = true;
  for (const auto& [name, first] : {std::pair{"dismissed", dismissed}, std::pair{"unreachable", unreachable}}) {
    SCOPED_TRACE(name);
    if (win) destroy_window(std::exchange(win, nullptr));
    fs::remove_all(folder);
    ASSERT_TRUE(env->svc->reset());
    auto token = env->svc->issue_token();
    ASSERT_TRUE(token) << token.error();
    ASSERT_NO_FATAL_FAILURE(save_as_earlier_run(*token));
    env->portal->script({first});
    activate();
    ASSERT_TRUE(reaches(Surface::Locked)) << "the surface is " << static_cast<int>(surface());
    EXPECT_TRUE(window::enabled(win, "retry-unlock"));
    EXPECT_FALSE(window::enabled(win, "log-in"));
    EXPECT_TRUE(fs::exists(folder / "credentials"));
    EXPECT_STREQ(gtk_stack_get_visible_child_name(w::children(win).retry_content), "idle");
    EXPECT_EQ(requests_to("GET", "/auth/session"), 0) << "nothing to check without the token";

    // Retry while the desktop hands the secret over: busy at once, then signed in and verified.
    env->portal->script({SecretScript{}});
    const auto asked = env->portal->calls().size();
    activate_action("retry-unlock");
    EXPECT_STREQ(gtk_stack_get_visible_child_name(w::children(win).retry_content), "busy");
    EXPECT_FALSE(window::enabled(win, "retry-unlock"));
    // A second press while the credential is read starts nothing.
    activate_action("retry-unlock");
    ASSERT_TRUE(reaches(Surface::SignedIn));
    EXPECT_GT(env->portal->calls().size(), asked);
    ASSERT_TRUE(window::pump_until([&] { return requests_to("GET", "/auth/session") == 1; }, 30000));
    window::pump_until([] { return false; }, 500);
    EXPECT_EQ(surface(), Surface::SignedIn);
    EXPECT_EQ(requests_to("GET", "/auth/session"), 1);
    EXPECT_FALSE(window::enabled(win, "retry-unlock"));
    EXPECT_STREQ(gtk_stack_get_visible_child_name(w::children(win).retry_content), "idle");
  }
}

// A credential file that does not open under the key (here: overwritten with other bytes) signs out
// with the notice of an unreadable saved sign-in.
TEST_F(SignIn, ACredentialFileOfOtherBytesSignsOutWithTheUnreadableNotice) {
  fs::create_directories(folder);
  std::ofstream(folder / "credentials", std::ios::binary) << std::string(200, 'g');
  activate();
  ASSERT_TRUE(reaches(Surface::SignedOut));
  GtkLabel* notice = w::children(win).notice_label;
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(notice)));
  EXPECT_STREQ(gtk_label_get_text(notice), g_dgettext("nimbet", "session_notice_credentials_unreadable"));
  EXPECT_TRUE(window::enabled(win, "log-in"));
  EXPECT_EQ(requests_to("GET", "/auth/session"), 0);
}

// The preferences of a running program: one dialog however often asked; its start-up switch asks the
// desktop, which has no Background portal here; its sign-out shows the signed-out window.
TEST_F(SignIn, ThePreferencesOpenOnceAskTheDesktopAndSignOut) {
  auto token = env->svc->issue_token();
  ASSERT_TRUE(token) << token.error();
  activate(*token);
  ASSERT_TRUE(reaches(Surface::SignedIn));
  activate_action("preferences");
  window::pump();
  AdwDialog* shown = adw_application_window_get_visible_dialog(ADW_APPLICATION_WINDOW(win));
  ASSERT_TRUE(shown && NIMBET_IS_PREFERENCES_DIALOG(shown));
  activate_action("preferences");
  window::pump();
  EXPECT_EQ(adw_application_window_get_visible_dialog(ADW_APPLICATION_WINDOW(win)), shown);

  auto* dialog = NIMBET_PREFERENCES_DIALOG(shown);
  AdwSwitchRow* autostart = ui::preferences::children(dialog).autostart_row;
  adw_switch_row_set_active(autostart, TRUE);
  ASSERT_TRUE(window::pump_until([&] { return gtk_widget_get_sensitive(GTK_WIDGET(autostart)); }, 30000));
  EXPECT_FALSE(adw_switch_row_get_active(autostart)) << "nothing granted, the switch goes back";
  EXPECT_FALSE(started_app.lock()->settings.autostart());
  EXPECT_TRUE(has_line_starting(G_LOG_LEVEL_WARNING, "the background portal is not answering ("));

  ui::preferences::sign_out(dialog);
  ASSERT_TRUE(reaches(Surface::SignedOut));
  window::pump();
  EXPECT_EQ(w::state(win).preferences, nullptr) << "the closed dialog is forgotten";
}

}  // namespace
}  // namespace nimbet::testing::window

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
