// The preferences dialog with the real core: opening sends nothing, the time rows on both clocks,
// a paused destination (and Escape after its Resume), an unregistered desktop, the web rows, the
// start-up switches and sign-out.
#include <gtest/gtest.h>

#include <algorithm>

#include "nimbet/settings_save.hpp"
#include "problem_body.hpp"
#include "tests/log_capture.hpp"
#include "tests/settings_dialog/fixture.hpp"
#include "tests/x11_keys.hpp"

namespace nimbet::testing::settings_dialog {
namespace {

using ui::preferences::ResidencyGrant;
using ui::preferences::ResidencyRequest;

std::size_t requests_to(const ScriptedHttp& http, std::string_view path) {
  return std::ranges::count_if(http.requests(), [&](const HttpRequest& r) { return r.url.ends_with(path); });
}

using Dialog = DialogFixture;

TEST_F(Dialog, OpeningSendsNoEdit) {
  register_destination(destination("7:5", "23:59"));
  open(true);
  EXPECT_FALSE(take_edit());
  EXPECT_EQ(app->core->save_status().phase, SavePhase::Idle);
  // The registration arriving while open reloads the rows without sending either.
  register_destination(destination("06:00", "08:00"));
  pump();
  EXPECT_EQ(gtk_spin_button_get_value_as_int(rows().start_hour), 6);
  EXPECT_FALSE(take_edit());
}

TEST_F(Dialog, TwelveHourClock) {
  register_destination(destination("22:00", "07:00"));
  open(true);
  auto& r = rows();
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(r.start_meridiem)));
  EXPECT_EQ(gtk_spin_button_get_value_as_int(r.start_hour), 10);
  EXPECT_EQ(gtk_spin_button_get_value_as_int(r.start_minute), 0);
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(r.start_minute)), "00");
  EXPECT_EQ(adw_toggle_group_get_active(r.start_meridiem), 1u);
  EXPECT_EQ(adw_toggle_group_get_active(r.end_meridiem), 0u);

  // The first toggle: one complete edit, 10:00, with the desktop's offset.
  adw_toggle_group_set_active(r.start_meridiem, 0);
  auto edit = take_edit();
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->quiet_hours.start, "10:00");
  EXPECT_EQ(edit->quiet_hours.end, "07:00");
  EXPECT_TRUE(edit->quiet_hours.enabled);
  EXPECT_EQ(edit->quiet_hours.utc_offset, models::local_utc_offset_minutes());
  EXPECT_FALSE(take_edit());

  // Hour 12 with the first toggle is midnight.
  gtk_spin_button_set_value(r.start_hour, 12);
  edit = take_edit();
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->quiet_hours.start, "00:00");
}

TEST_F(Dialog, TwentyFourHourClock) {
  register_destination(destination("07:00", "22:30"));
  open(false);
  auto& r = rows();
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(r.start_meridiem)));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(r.end_meridiem)));
  double lower = 0, upper = 0;
  gtk_spin_button_get_range(r.end_hour, &lower, &upper);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 23);
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(r.start_hour)), "07");
  EXPECT_EQ(gtk_spin_button_get_value_as_int(r.end_hour), 22);
  EXPECT_EQ(gtk_spin_button_get_value_as_int(r.end_minute), 30);
  gtk_spin_button_set_value(r.end_minute, 45);
  auto edit = take_edit();
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->quiet_hours.end, "22:45");
  EXPECT_EQ(edit->quiet_hours.start, "07:00");
}

TEST_F(Dialog, PausedDestinationResumeRefused) {
  register_destination(destination("22:00", "07:00", true));
  http->push_hold();  // the account fetch of the opening dialog
  http->push_json(409, problem_json("pause_not_clearable", "the account is paused", 409));
  auto driver = spawn(*app->executor, settings_save_task(app->core));
  open();
  auto& r = rows();
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(r.paused_group)));
  ASSERT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(r.resume_button)));

  g_signal_emit_by_name(r.resume_button, "clicked");
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(r.resume_button)));
  g_signal_emit_by_name(r.resume_button, "clicked");  // nothing more until the save comes back
  ASSERT_TRUE(pump_until([&] { return toasts("settings_alert_pause_refused") == 1; }));
  EXPECT_EQ(requests_to(*http, "/destinations/41/pause"), 1u);
  EXPECT_EQ(http->request(http->requests().size() - 1).body, R"({"paused":false})");
  EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(r.resume_button)));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(r.paused_group)));
  // Another look at the same outcome shows nothing new.
  ui::preferences::apply_server_settings(dialog);
  EXPECT_EQ(toasts("settings_alert_pause_refused"), 1u);
  driver.cancel();
}

TEST_F(Dialog, EscapeClosesTheDialogAfterResumeWasPressed) {
  register_destination(destination("22:00", "07:00", true));
  http->push_hold();  // the account fetch of the opening dialog
  http->push_hold();  // the resume waits at the service
  auto driver = spawn(*app->executor, settings_save_task(app->core));
  open();
  bool closed = false;
  g_signal_connect(dialog, "closed",
                   G_CALLBACK(+[](AdwDialog*, gpointer flag) { *static_cast<bool*>(flag) = true; }), &closed);
  auto& r = rows();
  ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(window); }));
  // The presented dialog gives the focus to its first row once it is shown, which on a busy machine can
  // come after this test's own focus; wait for that first, so the key reaches Resume.
  auto focus_in_dialog = [&] {
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
    return focus && gtk_widget_is_ancestor(focus, GTK_WIDGET(dialog));
  };
  ASSERT_TRUE(pump_until(focus_in_dialog));
  ASSERT_TRUE(gtk_widget_grab_focus(GTK_WIDGET(r.resume_button)));
  pump();
  ASSERT_EQ(gtk_root_get_focus(GTK_ROOT(window)), GTK_WIDGET(r.resume_button));
  ASSERT_TRUE(press_keys(GTK_WIDGET(window), "space"));
  // The key goes through the X server, which may take longer than press_keys waits on a busy machine.
  ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_sensitive(GTK_WIDGET(r.resume_button)); }));
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
  EXPECT_TRUE(focus && gtk_widget_is_ancestor(focus, GTK_WIDGET(dialog))) << (focus ? G_OBJECT_TYPE_NAME(focus) : "none");
  ASSERT_TRUE(press_keys(GTK_WIDGET(window), "Escape"));
  EXPECT_TRUE(pump_until([&] { return closed; }));
  g_clear_object(&dialog);
  driver.cancel();
}

TEST_F(Dialog, UnregisteredDesktop) {
  struct Case {
    std::optional<std::string> device_id;
    const char* explanation;
  };
  for (const Case& c : {Case{"device-1", "settings_delivery_awaiting_registration"},
                        Case{std::nullopt, "settings_delivery_unidentified"}}) {
    app->device.id = c.device_id;
    open();
    auto& r = rows();
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(r.delivery_group)));
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(r.quiet_group)));
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(r.resume_button)));
    EXPECT_STREQ(adw_preferences_group_get_description(r.delivery_group), c.explanation);
    adw_dialog_force_close(ADW_DIALOG(dialog));
    g_clear_object(&dialog);
    pump();
  }
  // The registration makes the rows editable at once.
  open();
  register_destination(destination());
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_sensitive(GTK_WIDGET(rows().delivery_group)); }));
  EXPECT_STREQ(adw_preferences_group_get_description(rows().delivery_group), "");
}

// The holder's child of a web row, and its subtitle.
GtkWidget* web_icon(DialogFixture& f, std::size_t i) {
  return adw_bin_get_child(ui::preferences::state(f.dialog).web_rows.at(i).holder);
}
std::string web_subtitle(DialogFixture& f, std::size_t i) {
  return adw_action_row_get_subtitle(ui::preferences::state(f.dialog).web_rows.at(i).row);
}

TEST_F(Dialog, WebRowSpinsThenShowsItsFailure) {
  open();
  auto* sources = ui::preferences::state(dialog).web_rows.at(1).row;
  http->push_hold();
  g_signal_emit_by_name(sources, "activated");
  g_signal_emit_by_name(sources, "activated");  // one hand-off at a time
  ASSERT_TRUE(pump_until([&] { return requests_to(*http, "/auth/handoff") == 1; }));
  GtkWidget* spinner = web_icon(*this, 1);
  ASSERT_TRUE(ADW_IS_SPINNER(spinner));
  int w = 0, h = 0;
  gtk_widget_get_size_request(spinner, &w, &h);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 16);
  EXPECT_TRUE(GTK_IS_IMAGE(web_icon(*this, 0)));

  browser->answer = std::unexpected(std::string("no handler"));
  std::size_t handoff = 0;
  for (std::size_t i = 0; i < http->requests().size(); ++i) {
    if (http->request(i).url.ends_with("/auth/handoff")) handoff = i;
  }
  http->release(handoff, json_response(200, R"({"handoff_url":"https://nimbet.test/h/1"})"));
  ASSERT_TRUE(pump_until([&] { return GTK_IS_IMAGE(web_icon(*this, 1)); }));
  EXPECT_EQ(browser->opened, (std::vector<std::string>{"https://nimbet.test/h/1"}));
  EXPECT_EQ(browser->had_parent, (std::vector<bool>{true}));
  EXPECT_EQ(web_subtitle(*this, 1), "settings_web_failed");
  EXPECT_EQ(links->state(WebSettingsTarget::Sources), models::WebLinkState::Failed);

  // The next hand-off removes the note at once; a refused token ends it with no note.
  http->push_json(401, problem_json("invalid_token", "x", 401));
  g_signal_emit_by_name(sources, "activated");
  EXPECT_EQ(web_subtitle(*this, 1), "");
  ASSERT_TRUE(pump_until([&] { return links->state(WebSettingsTarget::Sources) == models::WebLinkState::Idle; }));
  pump();
  EXPECT_EQ(web_subtitle(*this, 1), "");
  EXPECT_EQ(browser->opened.size(), 1u);
}

TEST_F(Dialog, AccountRowNamesTheAccount) {
  http->push_json(200, R"({"created_at":"2020-01-02T03:04:05Z","locale":"en","plan":{)"
                       R"("action":{"kind":"none"},"kind":"free","name":"Free",)"
                       R"("renews":false,"status_label":"Free","tier":"free"},"username":"  ann  "})");
  open();
  ASSERT_TRUE(pump_until([&] {
    return std::string(adw_preferences_row_get_title(
               ADW_PREFERENCES_ROW(ui::preferences::state(dialog).web_rows.at(0).row))) != "settings_web_account";
  }));
  auto* row = ui::preferences::state(dialog).web_rows.at(0).row;
  EXPECT_EQ(std::string(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row))), "\u200E\u2068ann\u2069");
  // Without an e-mail address the plan name stands alone, not isolated.
  EXPECT_EQ(std::string(adw_action_row_get_subtitle(row)), "\u200EFree");
}

TEST_F(Dialog, StartupSwitchesStoreWhatTheDesktopGranted) {
  open();
  auto& r = rows();
  // Autostart on with no portal: switched back off, stored off, one toast.
  residency->answer = std::nullopt;
  adw_switch_row_set_active(r.autostart_row, TRUE);
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(r.background_row)));
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_sensitive(GTK_WIDGET(r.autostart_row)); }));
  EXPECT_EQ(residency->requests, (std::vector<ResidencyRequest>{{true, false}}));
  EXPECT_FALSE(adw_switch_row_get_active(r.autostart_row));
  EXPECT_FALSE(app->settings.autostart());
  EXPECT_EQ(toasts("settings_autostart_unavailable"), 1u);

  // Background on, granted: stored on, the residency wants it, no toast.
  residency->answer = ResidencyGrant{true, false};
  adw_switch_row_set_active(r.background_row, TRUE);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_sensitive(GTK_WIDGET(r.background_row)); }));
  EXPECT_TRUE(app->settings.background());
  EXPECT_TRUE(adw_switch_row_get_active(r.background_row));
  EXPECT_EQ(residency->wanted_calls, (std::vector<bool>{true}));
  EXPECT_EQ(toasts("settings_background_declined"), 0u);

  // Background off while autostart is off: no request at all.
  const int syncs = residency->syncs;
  adw_switch_row_set_active(r.background_row, FALSE);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_sensitive(GTK_WIDGET(r.background_row)); }));
  EXPECT_EQ(residency->requests.size(), 2u);
  EXPECT_FALSE(app->settings.background());
  EXPECT_EQ(residency->wanted_calls, (std::vector<bool>{true, false}));
  EXPECT_EQ(residency->syncs, syncs + 1);

  // Confirm-before-quitting is stored at once and shown again on reopening.
  adw_switch_row_set_active(r.confirm_quit_row, !app->settings.confirm_before_quitting());
  const bool confirm = app->settings.confirm_before_quitting();
  EXPECT_EQ(adw_switch_row_get_active(r.confirm_quit_row), confirm);
  ui::preferences::load_rows(dialog);
  EXPECT_EQ(adw_switch_row_get_active(r.confirm_quit_row), confirm);
}

TEST_F(Dialog, SignOutClosesAndSignsOutLocally) {
  struct Case {
    CredentialResult<void> clear;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      // The service unreachable: no warning.
      {{}, {}},
      {std::unexpected(CredentialStoreError{"disk full"}),
       {"the sign-out did not complete (credential store failure: disk full)"}},
  };
  for (const Case& c : cases) {
    credentials->load_answer = CredentialState::stored("tok");
    app->session->session()->signed_in();
    shown_views.clear();
    open();
    bool closed = false;
    g_signal_connect(dialog, "closed",
                     G_CALLBACK(+[](AdwDialog*, gpointer flag) { *static_cast<bool*>(flag) = true; }), &closed);
    http->push(std::unexpected(TransportError::connect("unreachable")));
    credentials->clear_answer = c.clear;
    LogCapture log;
    ui::preferences::sign_out(dialog);
    ASSERT_TRUE(pump_until([&] { return !shown_views.empty(); }));
    EXPECT_TRUE(closed);
    EXPECT_EQ(shown_views.back().kind, ports::SessionView::Kind::SignedOut);
    EXPECT_EQ(app->session->session()->snapshot().kind, SessionState::Kind::SignedOut);
    EXPECT_EQ(log.warnings(), c.warnings);
    g_clear_object(&dialog);
  }
  EXPECT_EQ(credentials->clears, 2u);
}

TEST_F(Dialog, SignOutConfirmation) {
  open();
  ui::preferences::confirm_sign_out(dialog);
  pump();
  auto* alert = ADW_ALERT_DIALOG(adw_window_get_visible_dialog(ADW_WINDOW(window)));
  ASSERT_TRUE(alert);
  EXPECT_STREQ(adw_alert_dialog_get_close_response(alert), "cancel");
  EXPECT_STREQ(adw_alert_dialog_get_default_response(alert), "cancel");
  EXPECT_EQ(adw_alert_dialog_get_response_appearance(alert, "sign-out"), ADW_RESPONSE_DESTRUCTIVE);
  g_signal_emit_by_name(alert, "response", "cancel");
  pump();
  EXPECT_TRUE(shown_views.empty());
  EXPECT_EQ(credentials->clears, 0u);
}

}  // namespace
}  // namespace nimbet::testing::settings_dialog
