// Background residency and autostart against the fake Background portal: the options and command line
// of each packaging, the answer rules, the status set only when granted, and the windows that follow.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "app/residency.hpp"
#include "desktop_support.hpp"
#include "seams/autostart.hpp"

namespace nimbet::app {
namespace {

using namespace nimbet::testing;
using seams::BackgroundGrant;
using seams::BackgroundPortal;
using seams::BackgroundResult;
using seams::desktop_entry::ProgramFacts;

// Runs the background portal seam and the residency logic against a scripted fake portal on the
// test bus. The BackgroundRequest tests look at the seam alone: what it sends, and how an answer,
// a refusal, silence or an error becomes a result. The ResidencyApply tests put real GTK windows
// behind it and check that the grant reaches the shared Residency state and, from there, each
// window's hide-on-close. A fake portal must be running before a request is made, and its recorded
// calls are read while it still lives.
constexpr auto kNotAnswering = "the background portal is not answering (";

ProgramFacts source_build(std::string executable = "/usr/local/bin/nimbet") {
  return {.flatpak = false, .appimage = std::nullopt, .executable = std::move(executable)};
}

// The options of a RequestBackground call: keys in order, and the command line when there is one.
struct SentOptions {
  std::string parent;
  std::vector<std::string> keys;
  std::string token;
  std::string reason;
  bool autostart = false;
  // Unset when the key was not sent at all, which the tests tell apart from a list of words.
  std::optional<std::vector<std::string>> commandline;
};

// Copies all it needs out of the call, so the result stays valid after free_calls.
SentOptions read_options(GVariant* call) {
  SentOptions sent;
  const gchar* parent = nullptr;
  GVariant* options = nullptr;
  g_variant_get(call, "(&s@a{sv})", &parent, &options);
  sent.parent = parent;
  GVariantIter iter;
  g_variant_iter_init(&iter, options);
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    sent.keys.push_back(key);
    // The iterator hands out a new reference to each value, while the key is borrowed from the
    // options.
    g_variant_unref(value);
  }
  const gchar* text = nullptr;
  // A failed lookup leaves its output alone, so a missing key, or one of another type, keeps the
  // default of SentOptions.
  if (g_variant_lookup(options, "handle_token", "&s", &text)) sent.token = text;
  if (g_variant_lookup(options, "reason", "&s", &text)) sent.reason = text;
  gboolean flag = FALSE;
  if (g_variant_lookup(options, "autostart", "b", &flag)) sent.autostart = flag;
  const gchar** words = nullptr;
  if (g_variant_lookup(options, "commandline", "^a&s", &words)) {
    sent.commandline.emplace();
    for (const gchar** w = words; *w; ++w) sent.commandline->push_back(*w);
    // "^a&s" allocates only the array; the words still belong to the variant, so g_strfreev would
    // be wrong here.
    g_free(words);
  }
  g_variant_unref(options);
  return sent;
}

using Words = std::vector<std::string>;

TEST(BackgroundRequest, OptionsAndCommandLineByPackaging) {
  auto portal = start_fake_portal(R"({"background": {"response": 0, "results": {"background": true}}})");
  ASSERT_TRUE(portal);
  struct Case {
    const char* name;
    ProgramFacts facts;
    bool autostart;
    bool hidden;
    std::optional<Words> commandline;
    bool not_utf8_logged;
  };
  // The Flatpak cases expect the bare command name rather than this path, and no command line at
  // all when the window is to be visible.
  const ProgramFacts flatpak{.flatpak = true, .appimage = std::nullopt, .executable = "/app/bin/nimbet"};
  // The expected command line names the AppImage file, not the executable inside its temporary
  // mount.
  const ProgramFacts appimage{.flatpak = false,
                              .appimage = "/home/u/Apps/Nimbet.AppImage",
                              .executable = "/tmp/.mount_x/usr/bin/nimbet"};
  // The byte \xe9 followed by "/" is not valid UTF-8, and D-Bus strings must be, so those cases
  // expect the request to go out without a command line and with one warning. An empty path also
  // drops the command line, but without a warning.
  const std::vector<Case> cases = {
      {"flatpak hidden", flatpak, true, true, Words{"nimbet", "--hidden"}, false},
      {"flatpak visible", flatpak, true, false, std::nullopt, false},
      {"appimage hidden", appimage, true, true, Words{"/home/u/Apps/Nimbet.AppImage", "--hidden"}, false},
      {"appimage visible", appimage, true, false, Words{"/home/u/Apps/Nimbet.AppImage"}, false},
      {"source, no autostart", source_build(), false, false, Words{"/usr/local/bin/nimbet"}, false},
      {"source hidden", source_build("/opt/My Apps/nimbet"), true, true,
       Words{"/opt/My Apps/nimbet", "--hidden"}, false},
      {"source, path not UTF-8", source_build("/opt/caf\xe9/nimbet"), true, true, std::nullopt, true},
      {"appimage, path not UTF-8",
       ProgramFacts{
           .flatpak = false, .appimage = "/home/caf\xe9/N.AppImage", .executable = "/usr/bin/nimbet"},
       true, false, std::nullopt, true},
      {"source, no path at all", source_build(""), true, true, std::nullopt, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    LogCapture log;
    // A new seam for each case starts its tokens at 0 again, while the one portal keeps recording:
    // the third case finds three calls and still the token nimbet_autostart_0.
    BackgroundPortal background(c.facts, 20s);
    auto result = finish(background.request_background(c.autostart, c.hidden));
    // The outer value says that the task finished in time, the inner one that the portal answered
    // rather than failed.
    ASSERT_TRUE(result && *result);
    // The grant holds background first, then autostart. The script's results name only background,
    // so autostart counts as not granted even where it was asked for.
    EXPECT_EQ(**result, (BackgroundGrant{true, false}));
    auto calls = calls_of("RequestBackground");
    ASSERT_EQ(calls.size(), i + 1);
    SentOptions sent = read_options(calls.back());
    free_calls(calls);
    EXPECT_EQ(sent.parent, "");
    // The comparison includes the order in which the keys were sent, with the optional command
    // line last.
    Words keys{"handle_token", "reason", "autostart"};
    if (c.commandline) keys.push_back("commandline");
    EXPECT_EQ(sent.keys, keys);  // never `background`
    EXPECT_EQ(sent.token, "nimbet_autostart_0");
    EXPECT_EQ(sent.reason, g_dgettext("nimbet", "settings_autostart_portal_reason"));
    EXPECT_EQ(sent.autostart, c.autostart);
    EXPECT_EQ(sent.commandline, c.commandline);
    EXPECT_EQ(log.at(G_LOG_LEVEL_WARNING).size(), c.not_utf8_logged ? 1u : 0u);
    if (c.not_utf8_logged) {
      EXPECT_EQ(log.at(G_LOG_LEVEL_WARNING)[0],
                "autostart is asked for without a command line: the program's path is not valid UTF-8");
    }
  }
}

TEST(BackgroundRequest, TokensCountUpWithinOneSeam) {
  auto portal = start_fake_portal(R"({"background": {"response": 0}})");
  ASSERT_TRUE(portal);
  BackgroundPortal background(source_build(), 20s);
  ASSERT_TRUE(finish(background.request_background(false, false)));
  ASSERT_TRUE(finish(background.request_background(false, false)));
  auto calls = calls_of("RequestBackground");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(read_options(calls[0]).token, "nimbet_autostart_0");
  EXPECT_EQ(read_options(calls[1]).token, "nimbet_autostart_1");
  free_calls(calls);
}

TEST(BackgroundRequest, AnswerRules) {
  struct Case {
    const char* script;
    bool autostart;
    BackgroundResult expected;
  };
  // A result that is missing or not a boolean counts as false. After a refusal or silence,
  // autostart is reported as the opposite of what was asked: asking to turn it on gives false,
  // asking to turn it off gives true. Response 2 shows that results sent along with a refusal are
  // ignored.
  const Case cases[] = {
      {R"({"response": 0, "results": {"background": true, "autostart": true}})", true,
       BackgroundGrant{true, true}},
      {R"({"response": 0, "results": {"autostart": true}})", true, BackgroundGrant{false, true}},
      {R"({"response": 0, "results": {"background": "yes", "autostart": "yes"}})", true,
       BackgroundGrant{false, false}},
      // A refusal changes nothing: autostart stays as it was before the request.
      {R"({"response": 1})", true, BackgroundGrant{false, false}},
      {R"({"response": 2, "results": {"background": true}})", false, BackgroundGrant{false, true}},
      {R"({"silent": true})", true, BackgroundGrant{false, false}},
      {R"({"silent": true})", false, BackgroundGrant{false, true}},
      {R"({"error": "no background here"})", true,
       std::unexpected("GDBus.Error:org.freedesktop.DBus.Error.Failed: no background here")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // Each case gets a portal of its own, which ends with the loop's round. The script
    // {"response": 1} becomes {"background": {"response": 1}}.
    auto portal = start_fake_portal(std::string(R"({"background": )") + c.script + "}");
    ASSERT_TRUE(portal);
    LogCapture log;
    // The short limit keeps the silent cases quick, as they end only by running out of time.
    BackgroundPortal background(source_build(), 500ms);
    auto result = finish(background.request_background(c.autostart, false));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, c.expected);
    auto warnings = log.at(G_LOG_LEVEL_WARNING);
    // Silence is expected as an ordinary grant without a warning; only the D-Bus error is a
    // failure, and its text must return in the log.
    if (c.expected) {
      EXPECT_TRUE(warnings.empty());
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0], kNotAnswering + c.expected.error() + ")");
    }
  }
}

TEST(BackgroundRequest, NoPortalOnTheBusIsAFailure) {
  LogCapture log;
  BackgroundPortal background(source_build(), 500ms);
  auto result = finish(background.request_background(true, true));
  ASSERT_TRUE(result);
  // The task finishes, but with an error instead of a grant, unlike a portal that is present and
  // stays silent.
  ASSERT_FALSE(*result);
  auto warnings = log.at(G_LOG_LEVEL_WARNING);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], kNotAnswering + result->error() + ")");
  EXPECT_NE(result->error().find("org.freedesktop.portal.Desktop"), std::string::npos) << result->error();
}

// A GTK application with windows of its own, for the hide-on-close that residency decides.
GtkApplication* gtk_test_application() {
  // Created on first use and kept for the whole process, so the tests share one registered
  // application and must leave no windows behind in it.
  static GtkApplication* app = [] {
    gtk_init();
    GtkApplication* a = gtk_application_new("com.nimbetapp.Nimbet.ResidencyTest", G_APPLICATION_NON_UNIQUE);
    // An ASSERT cannot stand in a lambda that returns a value, so a failed registration is
    // recorded and the application is returned anyway.
    EXPECT_TRUE(g_application_register(G_APPLICATION(a), nullptr, nullptr));
    return a;
  }();
  return app;
}

class ResidencyApply : public ::testing::Test {
 protected:
  void SetUp() override {
    residency_ = std::make_shared<ports::Residency>(gtk_test_application());
    shown_ = GTK_WINDOW(gtk_window_new());
    hidden_ = GTK_WINDOW(gtk_window_new());
    // Without this the windows would be missing from gtk_application_get_windows, through which
    // this fixture counts and destroys them.
    gtk_window_set_application(shown_, gtk_test_application());
    gtk_window_set_application(hidden_, gtk_test_application());
    gtk_widget_set_visible(GTK_WIDGET(shown_), TRUE);
    // Hidden as a resident window is: shown once, then hidden.
    gtk_widget_set_visible(GTK_WIDGET(hidden_), TRUE);
    gtk_widget_set_visible(GTK_WIDGET(hidden_), FALSE);
  }
  void TearDown() override {
    // Destroying a window takes it off the application's list, so the head is fetched anew each
    // time. Going by the list instead of shown_ and hidden_ also covers tests in which a window
    // has already closed.
    for (GList* l = gtk_application_get_windows(gtk_test_application()); l;
         l = gtk_application_get_windows(gtk_test_application())) {
      gtk_window_destroy(GTK_WINDOW(l->data));
    }
    pump_for(50ms);
  }
  std::size_t window_count() { return g_list_length(gtk_application_get_windows(gtk_test_application())); }
  // Runs one whole request with a new seam and waits for it. `background` also decides the command
  // line: true adds "--hidden", false leaves it out.
  BackgroundResult apply(bool autostart, bool background) {
    auto portal = std::make_shared<BackgroundPortal>(source_build(), 500ms);
    auto result = finish(residency::apply(residency_, portal, autostart, background));
    EXPECT_TRUE(result);
    return result.value_or(std::unexpected("unfinished"));
  }

  std::shared_ptr<ports::Residency> residency_;
  // Borrowed, as GTK owns its toplevel windows. hidden_ must not be used once residency has closed
  // that window.
  GtkWindow* shown_ = nullptr;
  GtkWindow* hidden_ = nullptr;
};

TEST_F(ResidencyApply, GrantedWantedAndSignedInIsInForceWithTheStatusSet) {
  auto portal = start_fake_portal(R"({"background": {"response": 0, "results": {"background": true}}})");
  ASSERT_TRUE(portal);
  // Being in force takes the user's wish, a signed-in session and the grant. The first two are set
  // beforehand, so the grant from apply completes them and the windows change within that call.
  residency_->wanted = true;
  residency_->signed_in = true;
  EXPECT_EQ(apply(true, true), (BackgroundResult{BackgroundGrant{true, false}}));
  EXPECT_TRUE(residency_->granted);
  EXPECT_TRUE(residency_->in_force());
  EXPECT_TRUE(gtk_window_get_hide_on_close(shown_));
  EXPECT_TRUE(gtk_window_get_hide_on_close(hidden_));
  EXPECT_EQ(window_count(), 2u);

  auto requests = calls_of("RequestBackground");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(read_options(requests[0]).commandline, (Words{"/usr/local/bin/nimbet", "--hidden"}));
  free_calls(requests);
  auto status = calls_of("SetStatus");
  ASSERT_EQ(status.size(), 1u);
  const gchar* message = nullptr;
  // SetStatus carries only its options, so they are child 0; in RequestBackground the parent
  // window comes first.
  GVariant* options = g_variant_get_child_value(status[0], 0);
  EXPECT_TRUE(g_variant_lookup(options, "message", "&s", &message));
  EXPECT_STREQ(message, g_dgettext("nimbet", "settings_background_portal_status"));
  EXPECT_EQ(g_variant_n_children(options), 1u);  // no handle token: no request object
  g_variant_unref(options);
  free_calls(status);

  // Signing out ends residency: hide-on-close goes, and the window no one sees closes.
  residency_->signed_in = false;
  // Carries the changed state over to the windows: the visible one stays open and the hidden one
  // goes, so the count falls from 2 to 1.
  residency::sync_hide_on_close(*residency_);
  EXPECT_FALSE(gtk_window_get_hide_on_close(shown_));
  EXPECT_EQ(window_count(), 1u);
}

TEST_F(ResidencyApply, AGrantTheUserDidNotWantIsNotInForce) {
  auto portal = start_fake_portal(R"({"background": {"response": 0, "results": {"background": true}}})");
  ASSERT_TRUE(portal);
  // `wanted` is left unset on purpose: the portal grants background, and the missing wish alone
  // must keep residency out of force.
  residency_->signed_in = true;
  EXPECT_TRUE(apply(true, false));
  EXPECT_TRUE(residency_->granted);
  EXPECT_FALSE(residency_->in_force());
  EXPECT_FALSE(gtk_window_get_hide_on_close(shown_));
  auto requests = calls_of("RequestBackground");
  ASSERT_EQ(requests.size(), 1u);
  // Starting at login without running in the background: the window shows at login.
  EXPECT_EQ(read_options(requests[0]).commandline, (Words{"/usr/local/bin/nimbet"}));
  free_calls(requests);
}

TEST_F(ResidencyApply, RefusalsAndFailuresSetNoStatus) {
  // The first script answers with success but names no results, which must count as not granted,
  // just like the refusal and the error.
  for (const char* script : {R"({"response": 0})", R"({"response": 1})", R"({"error": "denied"})"}) {
    SCOPED_TRACE(script);
    auto portal = start_fake_portal(std::string(R"({"background": )") + script + "}");
    ASSERT_TRUE(portal);
    // Starting from a granted state with hide-on-close switched on makes the checks below prove
    // that apply takes both away, not merely that they were never set.
    residency_->granted = true;
    residency_->wanted = true;
    residency_->signed_in = true;
    residency::sync_hide_on_close(*residency_);
    apply(true, true);
    EXPECT_FALSE(residency_->granted);
    EXPECT_FALSE(gtk_window_get_hide_on_close(shown_));
    auto status = calls_of("SetStatus");
    EXPECT_TRUE(status.empty());
    free_calls(status);
  }
}

TEST_F(ResidencyApply, ARefusedStatusIsOnlyLogged) {
  auto portal = start_fake_portal(
      R"({"background": {"response": 0, "results": {"background": true}, "status_error": "not sandboxed"}})");
  ASSERT_TRUE(portal);
  LogCapture log;
  // The portal grants the request but fails SetStatus. The grant must survive that, with the
  // failure logged as a message and not as a warning.
  EXPECT_TRUE(apply(false, true));
  EXPECT_TRUE(residency_->granted);
  EXPECT_EQ(log.count(G_LOG_LEVEL_MESSAGE, "the desktop took no background status "
                                           "(GDBus.Error:org.freedesktop.DBus.Error.Failed: not sandboxed)"),
            1);
  EXPECT_TRUE(log.at(G_LOG_LEVEL_WARNING).empty());
}

TEST_F(ResidencyApply, StartupAsksOnlyWhenAChoiceIsOn) {
  auto portal = start_fake_portal(R"({"background": {"response": 0, "results": {"background": true}}})");
  ASSERT_TRUE(portal);
  auto background = std::make_shared<BackgroundPortal>(source_build(), 500ms);
  // The state of an earlier grant, so that the first startup has something to undo: with both
  // choices off it must clear the wish and sync the windows.
  residency_->wanted = true;
  residency_->granted = true;
  residency_->signed_in = true;
  ASSERT_TRUE(run_task(residency::startup(residency_, background, false, false)));
  EXPECT_FALSE(residency_->wanted);
  EXPECT_EQ(window_count(), 1u);  // synced: the hidden window closed
  // Looks at calls of every kind, not just RequestBackground, so an empty list means that the
  // portal was not called at all.
  auto none = fake_portal_calls();
  EXPECT_TRUE(none.empty());
  free_portal_calls(none);

  // The arguments are autostart, then background. One choice being on is enough to ask, and the
  // request still carries autostart as false.
  ASSERT_TRUE(run_task(residency::startup(residency_, background, false, true)));
  EXPECT_TRUE(residency_->wanted);
  EXPECT_TRUE(residency_->in_force());
  EXPECT_TRUE(gtk_window_get_hide_on_close(shown_));
  auto requests = calls_of("RequestBackground");
  // The single request belongs to the second startup, since the same portal has been recording
  // since before the first.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(read_options(requests[0]).autostart);
  free_calls(requests);
}

}  // namespace
}  // namespace nimbet::app
