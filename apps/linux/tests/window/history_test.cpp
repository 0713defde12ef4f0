// The history actions over the real core and the scripted transport: the requests they send, what
// a failure logs and shows, and the clear-all confirmation.
#include <adwaita.h>
#include <gtest/gtest.h>

#include <string>

#include "i18n.hpp"
#include "problem_body.hpp"
#include "tests/log_capture.hpp"
#include "tests/window/actions_support.hpp"
#include "tests/window/support.hpp"
#include "ui/window/history_actions.hpp"
#include "ui/window/private.hpp"

namespace nimbet::testing::window {
namespace {

// Runs the history actions against a window and a core whose HTTP transport is scripted. A test
// queues answers or holds, sets the selection, starts an action and pumps the main loop until the
// requests or warnings it waits for appear. A held request stays in flight until the test releases
// it by its index, so the test decides the order in which answers arrive. Outcomes are read from
// the recorded requests, the captured warnings and the window's tracked toast.
const std::string kDeletesUrl = "https://api.test/2/notifications";

// Members are destroyed in reverse order, so log is declared first to capture from before the core
// is built until after it is gone.
struct HistoryWindow : ::testing::Test {
  LogCapture log;
  CoreApp core;
  NimbetWindow* window = new_window();
  // Runs before the members are destroyed: the window goes first, then outstanding work is
  // cancelled, and the pump lets the loop finish while core and log still exist.
  ~HistoryWindow() override {
    destroy_window(window);
    core.app->executor->cancel_all();
    pump();
  }
  // Looked up on each call because a test may replace window; a stored reference would then
  // dangle.
  ui::window::TrackedToast& tracked() { return ui::window::state(window).tracked; }
  // The comparison adds 0 or 1 per request. The URL must match in full, so a delete of "/21" does
  // not count for the bare collection URL.
  std::size_t deletes(const std::string& url) const {
    std::size_t n = 0;
    for (const auto& r : core.http->requests()) n += r.method == HttpMethod::Delete && r.url == url;
    return n;
  }
  // Keeps only warnings with this prefix, so one logged by something else, such as a failing sync
  // pass, does not disturb the counts.
  std::vector<std::string> refused() const {
    std::vector<std::string> out;
    for (const auto& w : log.warnings()) {
      if (w.starts_with("a notification write was refused")) out.push_back(w);
    }
    return out;
  }
};

// Answers are released in reverse: 13 times out, then 12 gets a 500, then 11 succeeds. The report
// must still name 12's "b broke", so "first" means selection order and not arrival order.
TEST_F(HistoryWindow, DeleteSelectionReportsTheFirstErrorOnce) {
  for (int i = 0; i < 3; ++i) core.http->push_hold();
  ui::window::set_selection(window, {11, 12, 13});
  ui::window::delete_selection(window, app::ports_of(core.app));
  // The selection is gone before any request goes out.
  EXPECT_TRUE(ui::window::selection(window).empty());
  // No loop turn has run since the call, so this shows that the requests are only scheduled by it.
  EXPECT_TRUE(core.http->requests().empty());

  // All three are in flight at once.
  ASSERT_TRUE(pump_until([&] { return core.http->waiting() == 3; }));
  EXPECT_EQ(core.http->request(0).url, kDeletesUrl + "/11");
  EXPECT_EQ(core.http->request(1).url, kDeletesUrl + "/12");
  EXPECT_EQ(core.http->request(2).url, kDeletesUrl + "/13");
  core.http->release(2, std::unexpected(TransportError::timeout()));
  core.http->release(1, json_response(500, problem_json("server_error", "b broke", 500)));
  core.http->release(0, json_response(204, ""));
  // The first one's success runs a sync pass, whose request fails here.
  ASSERT_TRUE(pump_until([&] { return core.http->requests().size() == 4; }));
  core.http->release(3, std::unexpected(TransportError::connect("down")));
  ASSERT_TRUE(pump_until([&] { return !refused().empty(); }));
  // Gives a second warning the chance to appear before the count is checked to be exactly one.
  pump();
  ASSERT_EQ(refused().size(), 1u);
  EXPECT_NE(refused()[0].find("b broke"), std::string::npos) << refused()[0];
  // The counter stays at 0 when no toast is shown, so 1 means two failures gave a single toast.
  EXPECT_EQ(tracked().next_generation, 1u);
  EXPECT_EQ(tracked().kind, ui::InboxAction::Delete);
}

// The refusal reaches the log, but neither the toast's generation nor its kind changes.
TEST_F(HistoryWindow, AnExpiredTokenIsOnlyLogged) {
  core.http->push_json(401, problem_json("expired_token", "old", 401));
  ui::window::set_selection(window, {21});
  ui::window::delete_notification(window, app::ports_of(core.app));
  ASSERT_TRUE(pump_until([&] { return !refused().empty(); }));
  EXPECT_EQ(deletes(kDeletesUrl + "/21"), 1u);
  EXPECT_EQ(tracked().next_generation, 0u);
  EXPECT_EQ(tracked().kind, std::nullopt);
}

// Tried with no selection and with two ids; neither may send a request.
TEST_F(HistoryWindow, DeleteNotificationNeedsExactlyOneSelected) {
  ui::window::delete_notification(window, app::ports_of(core.app));
  ui::window::set_selection(window, {1, 2});
  ui::window::delete_notification(window, app::ports_of(core.app));
  pump();
  EXPECT_TRUE(core.http->requests().empty());
}

TEST_F(HistoryWindow, MarkAllReadFailureShowsItsToast) {
  core.http->push_json(500, problem_json("server_error", "no", 500));
  ui::window::mark_all_read(window, app::ports_of(core.app));
  ASSERT_TRUE(pump_until([&] { return !refused().empty(); }));
  EXPECT_EQ(tracked().kind, ui::InboxAction::MarkAllRead);
}

// The cast macro passes null through, so the result is null when no dialog is open.
AdwAlertDialog* open_dialog(NimbetWindow* window) {
  return ADW_ALERT_DIALOG(adw_application_window_get_visible_dialog(ADW_APPLICATION_WINDOW(window)));
}

TEST_F(HistoryWindow, ClearAllAsksForTheInboxTotal) {
  for (std::int64_t count : {0, 1, 3}) {
    // For 0 the totals stay unset, so that round covers a window without a cached page; 1 and 3
    // cover the singular and plural texts.
    if (count) ui::window::state(window).page_totals = ui::window::PageTotals{.inbox_total = count};
    ui::window::confirm_clear_all(window, app::ports_of(core.app));
    auto* dialog = open_dialog(window);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(std::string(adw_alert_dialog_get_body(dialog)),
              i18n::plural("inbox_clear_all_confirm_body", "inbox_clear_all_confirm_body_plural", count));
    EXPECT_EQ(adw_alert_dialog_get_response_appearance(dialog, "clear"), ADW_RESPONSE_DESTRUCTIVE);
    EXPECT_STREQ(adw_alert_dialog_get_close_response(dialog), "cancel");
    EXPECT_STREQ(adw_alert_dialog_get_default_response(dialog), "cancel");
    // Cancel, then Escape (the close response): nothing is sent.
    g_signal_emit_by_name(dialog, "response", "cancel");
    adw_dialog_close(ADW_DIALOG(dialog));
    pump();
    EXPECT_EQ(open_dialog(window), nullptr);
  }
  EXPECT_TRUE(core.http->requests().empty());

  ui::window::confirm_clear_all(window, app::ports_of(core.app));
  g_signal_emit_by_name(open_dialog(window), "response", "clear");
  // The hold can be queued after the response because the request goes out only once the loop
  // runs.
  core.http->push_hold();
  ASSERT_TRUE(pump_until([&] { return deletes(kDeletesUrl) == 1; }));
  // Emitting the signal by hand leaves the dialog open. Closing it now must not send a second
  // delete.
  adw_dialog_force_close(ADW_DIALOG(open_dialog(window)));
  pump();
  EXPECT_EQ(deletes(kDeletesUrl), 1u);
}

// Goes through the window's actions, whose handlers take the port from the window's state and not
// from an argument.
TEST_F(HistoryWindow, TheWindowActionsRunTheHandlers) {
  ui::window::state(window).port = app::ports_of(core.app);  // as attaching the core leaves it
  core.http->push_hold();
  ui::window::set_selection(window, {41, 42});
  g_action_group_activate_action(G_ACTION_GROUP(window), "delete-selection", nullptr);
  EXPECT_TRUE(ui::window::selection(window).empty());
  ASSERT_TRUE(pump_until([&] { return core.http->requests().size() == 2; }));
  EXPECT_EQ(deletes(kDeletesUrl + "/41") + deletes(kDeletesUrl + "/42"), 2u);

  // Enabled only while signed in with something in the inbox.
  ui::window::state(window).page_totals = ui::window::PageTotals{.unread_total = 1, .inbox_total = 1};
  ui::window::state(window).surface = ui::window::Surface::SignedIn;
  // The fields above were written directly, so the actions must be brought in line with them;
  // activating a disabled action does nothing.
  ui::window::sync_actions(window);
  g_action_group_activate_action(G_ACTION_GROUP(window), "clear-all", nullptr);
  auto* dialog = open_dialog(window);
  ASSERT_NE(dialog, nullptr);
  adw_dialog_force_close(ADW_DIALOG(dialog));
  pump();
}

TEST_F(HistoryWindow, ATaskOutlivesItsWindow) {
  core.http->push_hold();
  ui::window::set_selection(window, {31});
  ui::window::delete_notification(window, app::ports_of(core.app));
  ASSERT_TRUE(pump_until([&] { return core.http->waiting() == 1; }));
  destroy_window(window);
  // The fixture's teardown needs a live window, and tracked() now reads this one, where a late
  // toast would show up.
  window = new_window();
  core.http->release(0, json_response(500, problem_json("server_error", "late", 500)));
  ASSERT_TRUE(pump_until([&] { return !refused().empty(); }));
  EXPECT_EQ(tracked().next_generation, 0u);  // the new window shows nothing
}

}  // namespace
}  // namespace nimbet::testing::window
