// Session surfaces: the page, footer, notice and waiting text of each view, the enabled table of
// every view, the pending notification id, Escape during a sign-in, and the unavailable page opening
// with nothing selected.
#include <gtest/gtest.h>

#include <glib/gi18n-lib.h>

#include <map>
#include <string>

#include "i18n.hpp"
#include "tests/window/support.hpp"
#include "tests/x11_keys.hpp"
#include "ui/window/app_link.hpp"
#include "ui/window/banners.hpp"
#include "ui/window/enabling.hpp"
#include "ui/window/private.hpp"
#include "ui/window/surfaces.hpp"

namespace nimbet::testing::window {
namespace {

namespace w = nimbet::ui::window;
using w::Surface;
using w::SurfaceView;

// Checks the session surfaces at two levels: functions that turn a view or a set of inputs into an
// enabled table or a text, and a window that show_session moves from view to view. Several tests
// reuse one window for a series of views, because what is kept or cleared depends on the view
// before. The session actions are installed with counting callbacks, which show whether an action
// ran and not only whether it is enabled. The tests that press keys first wait for the window to
// become active. This helper leaves the code unset; a caller that needs one adds it.
SurfaceView view(Surface surface, std::optional<std::string_view> notice = {}) {
  SurfaceView v;
  v.surface = surface;
  v.notice = notice;
  return v;
}

// Same surface as a plain SigningIn view; only the code tells the two apart, and it switches the
// waiting text to the approval text.
SurfaceView signing_in_with_code() {
  SurfaceView v = view(Surface::SigningIn);
  v.code = DeviceCode{"WDJB-MJHT", "https://nimbet.example/device"};
  return v;
}

// Everything but the surface keeps its default: no cached page, no selection, no detail and not
// narrow. Tests add the one input they are about.
w::EnablingInputs inputs(Surface surface) {
  w::EnablingInputs in;
  in.surface = surface;
  return in;
}

// Each row holds one digit per entry of actions, in the same order. SignedOut is "000000100": the
// seventh digit is 1, so only "log-in" is enabled. A new action needs a digit in every row.
TEST(ActionEnabling, EverySessionViewGivesItsTable) {
  // Columns: the actions whose enabling follows the view; rows: the views.
  const std::vector<std::string> actions = {"open-notification", "find",   "toggle-filters", "preferences",
                                            "mark-all-read",     "clear-all", "log-in",      "cancel-log-in",
                                            "retry-unlock"};
  const std::map<Surface, std::string> rows = {
      {Surface::Starting, "000000000"},  {Surface::Locked, "000000001"},   {Surface::SignedOut, "000000100"},
      {Surface::SigningIn, "000000010"}, {Surface::SignedIn, "111111000"}, {Surface::Unavailable, "000000000"},
  };
  for (const auto& [surface, expected] : rows) {
    w::EnablingInputs in = inputs(surface);
    // Two unread of five in the inbox, so "mark-all-read" and "clear-all" have something to act on
    // and a 0 in their columns comes from the view alone.
    in.page = w::PageTotals{2, 5};
    std::map<std::string, bool> got;
    for (const auto& e : w::action_enabling(in)) got[std::string(e.action)] = e.enabled;
    std::string bits;
    // at() throws for a name that action_enabling did not return, so a missing action fails the
    // test and does not pass as disabled.
    for (const auto& a : actions) bits += got.at(a) ? '1' : '0';
    EXPECT_EQ(bits, expected) << "surface " << static_cast<int>(surface);
    for (const char* always : {"refresh", "about", "show-shortcuts", "help", "close-window"}) {
      EXPECT_TRUE(got.at(always)) << always;
    }
  }
}

// The same inputs are changed step by step, so each expectation also depends on the fields set
// earlier; reordering the steps changes what they test.
TEST(ActionEnabling, PageTotalsSelectionAndTier) {
  // An unknown name is reported as a failure, since the false it returns would satisfy an
  // EXPECT_FALSE.
  auto get = [](const w::EnablingInputs& in, std::string_view name) {
    for (const auto& e : w::action_enabling(in)) {
      if (e.action == name) return e.enabled;
    }
    ADD_FAILURE() << name;
    return false;
  };
  w::EnablingInputs in = inputs(Surface::SignedIn);
  EXPECT_FALSE(get(in, "mark-all-read")) << "no cached page";
  // Nothing unread but three in the inbox: marking as read has no work, clearing does.
  in.page = w::PageTotals{0, 3};
  EXPECT_FALSE(get(in, "mark-all-read"));
  EXPECT_TRUE(get(in, "clear-all"));
  in.page = w::PageTotals{};
  EXPECT_FALSE(get(in, "clear-all"));
  // A selection alone enables "delete-selection" but not "delete-notification", which here needs
  // the detail to be shown.
  in.has_selection = true;
  EXPECT_TRUE(get(in, "close-detail"));
  EXPECT_TRUE(get(in, "delete-selection"));
  EXPECT_FALSE(get(in, "delete-notification"));
  in.narrow = true;
  EXPECT_FALSE(get(in, "close-detail"));
  // narrow is still set. With no selection left, the shown detail alone is enough for both delete
  // actions.
  in.has_selection = false;
  in.detail_shown = true;
  EXPECT_TRUE(get(in, "delete-notification"));
  EXPECT_TRUE(get(in, "delete-selection"));
}

// Besides the surface, surface_view must carry over the notice of a signed-out view and the device
// code of a signing-in one.
TEST(SessionSurfaces, SessionViewsMapToTheirSurfaces) {
  using ports::SessionView;
  const std::pair<ports::SessionView, Surface> cases[] = {
      {ports::SessionView::starting(), Surface::Starting},   {ports::SessionView::locked(), Surface::Locked},
      {ports::SessionView::signed_out(), Surface::SignedOut}, {ports::SessionView::signing_in(), Surface::SigningIn},
      {ports::SessionView::signed_in(), Surface::SignedIn},   {ports::SessionView::unavailable(), Surface::Unavailable},
  };
  for (const auto& [session_view, surface] : cases) EXPECT_EQ(w::surface_view(session_view).surface, surface);
  const auto out = w::surface_view(ports::SessionView::signed_out("session_notice_grant_expired"));
  EXPECT_EQ(out.notice, "session_notice_grant_expired");
  const auto in = w::surface_view(ports::SessionView::signing_in(DeviceCode{"C", "https://a.example/d"}));
  ASSERT_TRUE(in.code);
  EXPECT_EQ(in.code->user_code, "C");
}

struct Counters {
  int log_in = 0;
  int cancel = 0;
  int retry = 0;
};

// The callbacks hold n by reference, so the Counters must outlive the window. The tests declare
// them first and destroy the window before returning.
NimbetWindow* window_with_session_actions(Counters& n, int width = 1024) {
  NimbetWindow* win = new_window(width, 700);
  w::install_log_in_action(win, [&n] { ++n.log_in; });
  w::install_cancel_log_in_action(win, [&n] { ++n.cancel; });
  w::install_retry_unlock_action(win, [&n] { ++n.retry; });
  return win;
}

// One window passes through all the cases in order, so each also checks that nothing is left over
// from the one before: the notice shown in the fourth must be hidden again in the fifth. Signing
// in has no page of its own; it keeps "signed-out" and changes only the footer.
TEST(SessionSurfaces, EachViewShowsItsPagesNoticeAndWaitingText) {
  Counters n;
  NimbetWindow* win = window_with_session_actions(n);
  auto& c = w::children(win);
  struct Case {
    SurfaceView view;
    const char* surface;
    const char* footer;
    bool notice_shown;
  };
  const Case cases[] = {
      {view(Surface::Starting), "starting", "sign-in", false},
      {view(Surface::Locked), "locked", "sign-in", false},
      {view(Surface::SignedOut), "signed-out", "sign-in", false},
      {view(Surface::SignedOut, "session_notice_offline"), "signed-out", "sign-in", true},
      {view(Surface::SigningIn), "signed-out", "waiting", false},
      {signing_in_with_code(), "signed-out", "waiting", false},
      {view(Surface::SignedIn), "signed-in", "sign-in", false},
      {view(Surface::Unavailable), "unavailable", "sign-in", false},
  };
  for (const auto& k : cases) {
    // Set to busy before every view, so that finding "idle" afterwards proves show_session resets
    // it.
    gtk_stack_set_visible_child_name(c.retry_content, "busy");
    w::show_session(win, k.view);
    pump();
    EXPECT_STREQ(gtk_stack_get_visible_child_name(c.surfaces), k.surface);
    EXPECT_STREQ(gtk_stack_get_visible_child_name(c.footer), k.footer);
    EXPECT_STREQ(gtk_stack_get_visible_child_name(c.retry_content), "idle");
    EXPECT_EQ(gtk_widget_get_visible(GTK_WIDGET(c.notice_label)), k.notice_shown) << k.surface;
    if (k.notice_shown) {
      EXPECT_STREQ(gtk_label_get_text(c.notice_label), _("session_notice_offline"));
      EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(c.notice_label), "error"));
    }
    // The expected text comes from waiting_text itself, so this checks only that the window shows
    // its result; the wording is covered by the next test.
    const auto expected = w::waiting_text(k.view);
    EXPECT_EQ(gtk_label_get_text(c.waiting_label), expected.text);
    // Returns null when the property matches, otherwise a newly allocated string with the value
    // found, which the caller must free. g_free accepts null.
    char* problem = gtk_test_accessible_check_property(GTK_ACCESSIBLE(c.waiting_label),
                                                       GTK_ACCESSIBLE_PROPERTY_LABEL, expected.accessible.c_str());
    EXPECT_EQ(problem, nullptr) << problem;
    g_free(problem);
  }
  destroy_window(win);
}

// The visible text and the accessible label are built from the same sentence, but only the visible
// one may contain the invisible direction marks.
TEST(SessionSurfaces, ApprovalTextIsolatesTheCodeAndAddressOnScreenOnly) {
  // A right-to-left sentence around both values.
  const char* approve = "הזינו {code} ב-{address}";
  const auto text = w::waiting_text(signing_in_with_code(), approve, "waiting");
  EXPECT_EQ(text.accessible, "הזינו WDJB-MJHT ב-https://nimbet.example/device");
  // The first two open a Unicode isolate and the third closes it. FSI takes its direction from the
  // first strong character of the code, while LRI fixes the address as left to right. Without them
  // the surrounding Hebrew could reorder the punctuation of either value.
  const std::string fsi = "\u2068", lri = "\u2066", pdi = "\u2069";
  EXPECT_NE(text.text.find(fsi + "WDJB-MJHT" + pdi), std::string::npos) << text.text;
  EXPECT_NE(text.text.find(lri + "https://nimbet.example/device" + pdi), std::string::npos) << text.text;
  EXPECT_NE(text.accessible.find("WDJB-MJHT"), std::string::npos);
  EXPECT_NE(text.accessible.find("https://nimbet.example/device"), std::string::npos);
  for (const auto& mark : {fsi, lri, pdi}) EXPECT_EQ(text.accessible.find(mark), std::string::npos);
  // Before the code is known, both say the same waiting text.
  const auto waiting = w::waiting_text(view(Surface::SigningIn), approve, "waiting");
  EXPECT_EQ(waiting.text, "waiting");
  EXPECT_EQ(waiting.accessible, "waiting");
}

// Moves one window through three views, so an action enabled by one view must be switched off
// again by the next.
TEST(SessionSurfaces, WindowAppliesTheEnabledTableOfTheView) {
  Counters n;
  NimbetWindow* win = window_with_session_actions(n);
  w::show_session(win, view(Surface::SignedOut));
  EXPECT_TRUE(enabled(win, "log-in"));
  EXPECT_FALSE(enabled(win, "cancel-log-in"));
  w::show_session(win, view(Surface::SigningIn));
  EXPECT_FALSE(enabled(win, "log-in"));
  EXPECT_TRUE(enabled(win, "cancel-log-in"));
  w::show_session(win, view(Surface::Unavailable));
  for (const char* a : {"log-in", "cancel-log-in", "retry-unlock", "open-notification", "find", "toggle-filters",
                        "preferences", "mark-all-read", "clear-all"}) {
    EXPECT_FALSE(enabled(win, a)) << a;
  }
  for (const char* a : {"about", "show-shortcuts", "help", "refresh", "close-window"}) EXPECT_TRUE(enabled(win, a));
  g_action_group_activate_action(G_ACTION_GROUP(win), "log-in", nullptr);
  EXPECT_EQ(n.log_in, 0) << "a disabled action does not run";
  destroy_window(win);
}

// Follows ids through a chain of views on one window; each step starts from the state the last one
// left.
TEST(SessionSurfaces, PendingNotificationKeptOnlyWhileStartingOrLocked) {
  Counters n;
  NimbetWindow* win = window_with_session_actions(n);
  // No view has been shown yet, and the id must already be kept, as it can arrive before the
  // session is known.
  w::route_open_notification(win, 11);
  EXPECT_EQ(w::pending_notification(win), 11);
  w::show_session(win, view(Surface::Locked));
  w::route_open_notification(win, 12);
  EXPECT_EQ(w::pending_notification(win), 12) << "a later id replaces an earlier one";
  // Signing in uses up the pending id: 12 becomes the selection, the detail side is shown, and
  // nothing stays pending. 11 was replaced and is never opened.
  w::show_session(win, view(Surface::SignedIn));
  EXPECT_FALSE(w::pending_notification(win));
  EXPECT_EQ(std::vector<std::int64_t>(w::selection(win).begin(), w::selection(win).end()),
            std::vector<std::int64_t>{12});
  EXPECT_TRUE(adw_navigation_split_view_get_show_content(w::children(win).inbox_split));
  // Signed in, an id opens at once; signed out, it is dropped.
  w::route_open_notification(win, 13);
  EXPECT_EQ(w::selection(win)[0], 13);
  w::show_session(win, view(Surface::SignedOut));
  EXPECT_TRUE(w::selection(win).empty()) << "leaving signed in returns to the list";
  w::route_open_notification(win, 14);
  EXPECT_FALSE(w::pending_notification(win));
  // Kept while Starting, then dropped by a signed-out view.
  w::show_session(win, view(Surface::Starting));
  // This id is really pending before the next view, unlike 14, which was refused on arrival.
  w::route_open_notification(win, 15);
  w::show_session(win, view(Surface::SignedOut));
  EXPECT_FALSE(w::pending_notification(win));
  destroy_window(win);
}

// A toast and an open search both belong to the signed-in view and must not remain over the
// sign-in page.
TEST(SessionSurfaces, LeavingSignedInDismissesTheFailureToastAndEndsTheSearch) {
  Counters n;
  NimbetWindow* win = window_with_session_actions(n);
  auto& c = w::children(win);
  w::show_session(win, view(Surface::SignedIn));
  gtk_search_bar_set_search_mode(c.search_bar, TRUE);
  NimbetError failure;
  w::report_action_failure(win, failure, ui::InboxAction::Delete);
  // Makes sure a toast exists first; otherwise the null check after the change of view would pass
  // without anything being dismissed.
  ASSERT_TRUE(w::state(win).tracked.toast);
  w::show_session(win, view(Surface::SignedOut, "session_notice_session_rejected"));
  EXPECT_EQ(w::state(win).tracked.toast, nullptr);
  EXPECT_FALSE(gtk_search_bar_get_search_mode(c.search_bar));
  destroy_window(win);
}

TEST(SessionSurfaces, TheUnavailablePageOpensWithNothingSelected) {
  // As the first activation opens it: the page is chosen before the window is shown.
  NimbetWindow* win = w::build_window(application());
  gtk_window_set_default_size(GTK_WINDOW(win), 1024, 700);
  w::set_unavailable_detail(win, "the store could not be opened (disk I/O error)");
  w::show_session(win, view(Surface::Unavailable));
  gtk_window_present(GTK_WINDOW(win));
  // GTK can select the whole text of a selectable label when it takes the focus, so checking
  // before the window is active could miss that selection.
  ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(win)); }));
  pump();
  GtkLabel* detail = w::children(win).unavailable_detail;
  int start = 0, end = 0;
  EXPECT_FALSE(gtk_label_get_selection_bounds(detail, &start, &end)) << start << ".." << end;
  // The text stays selectable, from the keyboard too.
  ASSERT_TRUE(press_keys(GTK_WIDGET(win), "shift+End"));
  // Shift+End extends the selection from the cursor, so a selection here also shows that the label
  // has the keyboard focus.
  EXPECT_TRUE(gtk_label_get_selection_bounds(detail, &start, &end));
  destroy_window(win);
}

// Presses Escape twice: the first may only close the dialog, the second, with no dialog left,
// cancels the sign-in.
TEST(SessionSurfaces, EscapeInADialogClosesTheDialogAndKeepsTheSignIn) {
  Counters n;
  NimbetWindow* win = window_with_session_actions(n);
  w::show_session(win, view(Surface::SignedOut));
  w::show_session(win, signing_in_with_code());
  ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(win)); }));
  w::present_shortcuts(win);
  pump();
  auto* app_window = ADW_APPLICATION_WINDOW(win);
  ASSERT_TRUE(adw_application_window_get_visible_dialog(app_window));
  // The keys go where a person's would: into the dialog.
  GtkWidget* dialog = GTK_WIDGET(adw_application_window_get_visible_dialog(app_window));
  // Asks for the focus widget anew on every call, as it changes while the dialog opens. No focus
  // at all counts as false.
  auto focus_in_dialog = [&] {
    GtkWidget* f = gtk_root_get_focus(GTK_ROOT(win));
    return f && gtk_widget_is_ancestor(f, dialog);
  };
  // If the focus does not move into the dialog by itself in time, it is put there by hand. An
  // Escape sent while the page still had it would not test the dialog.
  if (!pump_until(focus_in_dialog, 1000)) gtk_widget_child_focus(dialog, GTK_DIR_TAB_FORWARD);
  ASSERT_TRUE(focus_in_dialog());
  ASSERT_TRUE(press_keys(GTK_WIDGET(win), "Escape"));
  EXPECT_TRUE(pump_until([&] { return adw_application_window_get_visible_dialog(app_window) == nullptr; }));
  EXPECT_EQ(n.cancel, 0) << "the sign-in goes on";
  // With the dialog gone the focus is back on the page, and Escape cancels.
  pump_until([&] { return gtk_root_get_focus(GTK_ROOT(win)) != nullptr; }, 2000);
  ASSERT_TRUE(press_keys(GTK_WIDGET(win), "Escape"));
  // The count was 0 after the first Escape, so reaching 1 is the work of the second alone.
  EXPECT_TRUE(pump_until([&] { return n.cancel == 1; }));
  destroy_window(win);
}

}  // namespace
}  // namespace nimbet::testing::window
