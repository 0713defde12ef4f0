// The main window without the core: tiers, selection and the detail page, dialogs one of a kind,
// banners, toasts and the shortcuts dialog.
#include <gtest/gtest.h>

#include <glib/gi18n-lib.h>

#include <string>

#include "tests/window/support.hpp"
#include "ui/window.hpp"
#include "ui/window/banners.hpp"
#include "ui/window/enabling.hpp"
#include "ui/window/private.hpp"
#include "ui/window/shortcuts.hpp"

namespace nimbet::testing::window {
namespace {

namespace w = nimbet::ui::window;

// g_object_get returns a copy that the caller frees. A null tier reads as an empty string, so the
// widest layout compares equal to "" either way.
std::string shell_tier(NimbetWindow* win) {
  char* t = nullptr;
  g_object_get(win, "shell-tier", &t, nullptr);
  std::string out = t ? t : "";
  g_free(t);
  return out;
}

TEST(WindowLayout, BreakpointsSetTheShellTierByWidth) {
  struct Case {
    int width;
    const char* tier;
    bool facets_collapsed;
    bool inbox_collapsed;
  };
  // The three widths step through the layouts: at 1024 nothing is collapsed, at 760 only the
  // facets are, at 600 the inbox split as well. Each case gets its own window, so no state carries
  // over from the previous width.
  for (const Case& c : {Case{1024, "", false, false}, Case{760, "medium", true, false},
                        Case{600, "narrow", true, true}}) {
    NimbetWindow* win = new_window(c.width, 700);
    EXPECT_EQ(shell_tier(win), c.tier) << c.width;
    EXPECT_EQ(adw_overlay_split_view_get_collapsed(w::children(win).facet_split), c.facets_collapsed);
    EXPECT_EQ(adw_navigation_split_view_get_collapsed(w::children(win).inbox_split), c.inbox_collapsed);
    destroy_window(win);
  }
}

TEST(WindowLayout, SmallestWindowShowsEverySurfaceWithoutAWarning) {
  NimbetWindow* win = new_window(360, 294);
  // There is no expectation here: the test only makes each page go through layout at 360 by 294.
  // The pump after each switch matters, as layout happens in a later turn of the loop and without
  // it the pages in between would be skipped.
  for (const char* page : {"starting", "locked", "signed-out", "signed-in", "unavailable"}) {
    gtk_stack_set_visible_child_name(w::children(win).surfaces, page);
    pump();
  }
  gtk_stack_set_visible_child_name(w::children(win).surfaces, "signed-out");
  // The footer is a stack of its own, so its waiting page needs a separate pass with the
  // signed-out page in view.
  gtk_stack_set_visible_child_name(w::children(win).footer, "waiting");
  pump();
  destroy_window(win);
}

TEST(WindowSelection, SameIdsAgainKeepTheDetailBody) {
  NimbetWindow* win = new_window();
  auto* body = w::children(win).detail_body;
  w::set_selection(win, {4, 7});
  // The identity of the child widget tells whether the body was rebuilt: the same pointer means it
  // was left alone.
  GtkWidget* shown = adw_bin_get_child(body);
  ASSERT_TRUE(shown);
  w::set_selection(win, {4, 7});
  EXPECT_EQ(adw_bin_get_child(body), shown);
  w::set_selection(win, {7, 4});
  EXPECT_NE(adw_bin_get_child(body), shown) << "another order is another selection";
  destroy_window(win);
}

TEST(WindowSelection, CloseDetailClearsTheSelectionAndDisablesItself) {
  NimbetWindow* win = new_window();
  // The enabled state has to follow the selection in both directions: off when empty, on with ids
  // 3 and 5, and off again once the action has cleared them. No pump runs in between, so each
  // change must take effect at once.
  EXPECT_FALSE(enabled(win, "close-detail"));
  w::set_selection(win, {3, 5});
  EXPECT_TRUE(enabled(win, "close-detail"));
  g_action_group_activate_action(G_ACTION_GROUP(win), "close-detail", nullptr);
  EXPECT_TRUE(w::selection(win).empty());
  EXPECT_FALSE(enabled(win, "close-detail"));
  destroy_window(win);
}

TEST(WindowSelection, NarrowClearingWaitsOnlyForADetailPageOnScreen) {
  NimbetWindow* win = new_window(600, 700);
  auto& c = w::children(win);
  // At 600 wide the inbox split is collapsed and shows one page at a time. Its surface must be the
  // visible one, since widgets on a hidden stack page are never mapped and the wait for the detail
  // page below would run out.
  gtk_stack_set_visible_child_name(c.surfaces, "signed-in");
  pump();
  // The detail page is not on screen: the placeholder follows at once.
  w::set_selection(win, {1, 2});
  w::set_selection(win, {});
  EXPECT_FALSE(w::state(win).refresh_detail_when_hidden);
  // Shown over the list: the old body stays until the page has slid away.
  w::set_selection(win, {1, 2});
  adw_navigation_split_view_set_show_content(c.inbox_split, TRUE);
  pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(adw_navigation_split_view_get_content(c.inbox_split))); });
  GtkWidget* count_page = adw_bin_get_child(c.detail_body);
  // Going back to the list clears the selection within this call, but the body is swapped only
  // later. The two checks that follow must therefore run before the loop turns again.
  adw_navigation_split_view_set_show_content(c.inbox_split, FALSE);
  EXPECT_TRUE(w::selection(win).empty());
  EXPECT_EQ(adw_bin_get_child(c.detail_body), count_page);
  EXPECT_TRUE(pump_until([&] { return adw_bin_get_child(c.detail_body) != count_page; }));
  destroy_window(win);
}

TEST(WindowDialogs, ShortcutsTwicePresentsTheSameDialog) {
  NimbetWindow* win = new_window();
  auto* app_window = ADW_APPLICATION_WINDOW(win);
  g_action_group_activate_action(G_ACTION_GROUP(win), "show-shortcuts", nullptr);
  pump();
  AdwDialog* first = adw_application_window_get_visible_dialog(app_window);
  ASSERT_TRUE(first);
  g_action_group_activate_action(G_ACTION_GROUP(win), "show-shortcuts", nullptr);
  pump();
  EXPECT_EQ(adw_application_window_get_visible_dialog(app_window), first);
  // Counts the dialogs in the whole widget tree, so a second one hidden beneath the visible one
  // would be found too.
  EXPECT_EQ(find_all(GTK_WIDGET(win), ADW_TYPE_DIALOG).size(), 1u);
  adw_dialog_force_close(first);
  pump();
  // The window must drop its pointer when the dialog closes, or the next activation would try to
  // present a dialog that is gone.
  EXPECT_EQ(w::state(win).shortcuts, nullptr);
  g_action_group_activate_action(G_ACTION_GROUP(win), "show-shortcuts", nullptr);
  pump();
  // Checked only for being there: a new dialog may be allocated at the address of the closed one,
  // so comparing it with the first would prove nothing.
  EXPECT_NE(adw_application_window_get_visible_dialog(app_window), nullptr);
  destroy_window(win);
}

TEST(WindowDialogs, CloseWindowClosesTheDialogOnTopFirst) {
  NimbetWindow* win = new_window();
  w::present_shortcuts(win);
  pump();
  g_action_group_activate_action(G_ACTION_GROUP(win), "close-window", nullptr);
  pump();
  EXPECT_EQ(adw_application_window_get_visible_dialog(ADW_APPLICATION_WINDOW(win)), nullptr);
  // The action must stop at the dialog: with one open, a single activation leaves the window
  // itself on screen.
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(win)));
  destroy_window(win);
}

// The rows of the shortcuts dialog: (row title, keys) in order.
std::vector<std::pair<std::string, std::string>> dialog_rows(AdwDialog* dialog) {
  std::vector<std::pair<std::string, std::string>> rows;
  // find_all visits the tree in order, so the rows come out as they are arranged in the dialog. A
  // row without a shortcut label yields empty keys and shows up as a mismatch.
  for (GtkWidget* row : find_all(GTK_WIDGET(dialog), ADW_TYPE_ACTION_ROW)) {
    GtkWidget* keys = find_widget(row, GTK_TYPE_SHORTCUT_LABEL);
    rows.emplace_back(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)),
                      keys ? gtk_shortcut_label_get_accelerator(GTK_SHORTCUT_LABEL(keys)) : "");
  }
  return rows;
}

// Joins several accelerators with a space, in the application's order: "<Control>r" and "F5"
// become "<Control>r F5". An action without any gives an empty string.
std::string accels_of(const char* detailed) {
  char** accels = gtk_application_get_accels_for_action(application(), detailed);
  std::string out;
  for (char** a = accels; *a; ++a) out += (out.empty() ? "" : " ") + std::string(*a);
  g_strfreev(accels);
  return out;
}

TEST(WindowShortcuts, DialogRowsShowTheApplicationsAccelerators) {
  const char* quit[] = {"<Control>q", nullptr};
  // The test binds quit itself, before the dialog is built, so that its row has an accelerator to
  // show.
  gtk_application_set_accels_for_action(application(), "app.quit", quit);
  for (GtkTextDirection dir : {GTK_TEXT_DIR_LTR, GTK_TEXT_DIR_RTL}) {
    // Set before the window is built, because widgets without a direction of their own follow this
    // default.
    gtk_widget_set_default_direction(dir);
    NimbetWindow* win = new_window();
    w::present_shortcuts(win);
    pump();
    AdwDialog* dialog = adw_application_window_get_visible_dialog(ADW_APPLICATION_WINDOW(win));
    ASSERT_TRUE(dialog);
    auto rows = dialog_rows(dialog);
    // Entries that go through accels_of follow the application's current bindings, while the
    // literal ones pin the exact keys. Only the last row depends on the direction, as the back
    // arrow is mirrored.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {_("shell_preferences"), accels_of("win.preferences")},
        {_("shell_menu"), "F10"},
        {_("shortcuts_title"), accels_of("win.show-shortcuts")},
        {_("shortcuts_help"), accels_of("win.help")},
        {_("shortcuts_close_window"), accels_of("win.close-window")},
        {_("shell_quit"), "<Control>q"},
        {_("shell_search"), accels_of("win.find")},
        {_("shell_refresh"), "<Control>r F5"},
        {_("shell_facets_toggle"), accels_of("win.toggle-filters")},
        {_("detail_delete"), "Delete"},
        {_("shortcuts_row_menu"), "Menu <Shift>F10"},
        {_("shortcuts_back"), dir == GTK_TEXT_DIR_RTL ? "<Alt>Right" : "<Alt>Left"},
    };
    EXPECT_EQ(rows, expected) << (dir == GTK_TEXT_DIR_RTL ? "right to left" : "left to right");
    destroy_window(win);
  }
  // The default direction belongs to the whole process, and later tests count on left to right:
  // the next one starts by expecting "<Alt>Left".
  gtk_widget_set_default_direction(GTK_TEXT_DIR_LTR);
}

TEST(WindowShortcuts, DirectionChangeRebindsCloseDetail) {
  NimbetWindow* win = new_window();
  EXPECT_EQ(accels_of("win.close-detail"), "<Alt>Left");
  // Accelerators are held by the application, not the window, so the change is read back there. It
  // must be done by the time the call returns, as no pump follows.
  gtk_widget_set_direction(GTK_WIDGET(win), GTK_TEXT_DIR_RTL);
  EXPECT_EQ(accels_of("win.close-detail"), "<Alt>Right");
  gtk_widget_set_direction(GTK_WIDGET(win), GTK_TEXT_DIR_LTR);
  EXPECT_EQ(accels_of("win.close-detail"), "<Alt>Left");
  EXPECT_EQ(accels_of("win.cancel-log-in"), "") << "Escape is bound on the signed-out page only";
  destroy_window(win);
}

TEST(WindowBanners, AlertBannerTakesPrecedenceOverAnUpdate) {
  NimbetWindow* win = new_window();
  auto& c = w::children(win);
  EXPECT_FALSE(adw_banner_get_revealed(c.alert_banner));
  EXPECT_FALSE(adw_banner_get_revealed(c.update_banner));
  w::set_available_update(win, "2.1.0");
  EXPECT_TRUE(adw_banner_get_revealed(c.update_banner)) << "alerting not known yet is not off";
  auto alerting = ports::AlertingState::Unknown;
  w::set_alerting_source(win, [&alerting] { return alerting; });
  // The source captures this variable by reference, so the new value is seen only when the window
  // asks again, which show_alerting brings about. The variable has to outlive the window's use of
  // the source.
  alerting = ports::AlertingState::EntryAbsent;
  w::show_alerting(win);
  EXPECT_TRUE(adw_banner_get_revealed(c.alert_banner));
  EXPECT_FALSE(adw_banner_get_revealed(c.update_banner));
  alerting = ports::AlertingState::EntryPresent;
  w::show_alerting(win);
  EXPECT_FALSE(adw_banner_get_revealed(c.alert_banner));
  // The update was only held back: it returns without set_available_update being called again, so
  // the window must remember it while the alert is up.
  EXPECT_TRUE(adw_banner_get_revealed(c.update_banner));
  w::set_available_update(win, std::nullopt);
  EXPECT_FALSE(adw_banner_get_revealed(c.update_banner));
  EXPECT_FALSE(adw_banner_get_use_markup(c.alert_banner));
  EXPECT_FALSE(adw_banner_get_use_markup(c.update_banner));
  destroy_window(win);
}

TEST(WindowBanners, UpdateTitleIsolatesTheVersionAndBindsTheLastWord) {
  // The isolate characters U+2068 and U+2069 keep the version's digits and dots in order inside
  // right-to-left text.
  const std::string title = w::update_banner_title("2.1.0");
  EXPECT_NE(title.find("\u20682.1.0\u2069"), std::string::npos) << title;
  EXPECT_EQ(title.find("{version}"), std::string::npos);
  const auto last_space = title.rfind(' ');
  const auto nbsp = title.rfind("\u00A0");
  ASSERT_NE(nbsp, std::string::npos) << title;
  EXPECT_TRUE(last_space == std::string::npos || last_space < nbsp) << "no lone last word";
}

TEST(WindowToasts, NewerFailureKeepsTheSlotWhenTheOlderIsDismissed) {
  NimbetWindow* win = new_window();
  auto& slot = w::state(win).tracked;
  NimbetError failure;
  failure.kind = NimbetError::Kind::ServerError;
  failure.text = "boom";
  w::report_action_failure(win, failure, ui::InboxAction::Delete);
  AdwToast* older = slot.toast;
  ASSERT_TRUE(older);
  // An own reference keeps the older toast valid after the slot has moved on to the newer one, as
  // it is dismissed and compared below.
  g_object_ref(older);
  EXPECT_EQ(slot.generation, 0u);
  w::report_action_failure(win, failure, ui::InboxAction::ClearAll);
  AdwToast* newer = slot.toast;
  EXPECT_NE(newer, older);
  EXPECT_EQ(slot.generation, 1u);
  EXPECT_STREQ(adw_toast_get_title(newer), _("action_clear_all_failed"));
  // The late dismissal of generation 0 must not empty a slot that now belongs to generation 1.
  // Otherwise the newer failure would stay on screen untracked.
  adw_toast_dismiss(older);
  pump();
  EXPECT_EQ(slot.toast, newer);
  EXPECT_EQ(slot.kind, ui::InboxAction::ClearAll);
  adw_toast_dismiss(newer);
  pump();
  // Dismissing the toast that holds the slot clears both the pointer and the kind.
  EXPECT_EQ(slot.toast, nullptr);
  EXPECT_FALSE(slot.kind.has_value());
  g_object_unref(older);
  destroy_window(win);
}

TEST(WindowToasts, AuthenticationFailuresShowNothing) {
  NimbetWindow* win = new_window();
  for (auto kind : {NimbetError::Kind::AccessDenied, NimbetError::Kind::ExpiredToken,
                    NimbetError::Kind::InvalidToken, NimbetError::Kind::NoBearer}) {
    NimbetError error;
    error.kind = kind;
    w::report_action_failure(win, error, ui::InboxAction::MarkAllRead);
  }
  EXPECT_EQ(w::state(win).tracked.toast, nullptr);
  // The counter also rules out a toast that was made and then dropped, which a null pointer alone
  // would not. One window serves all four kinds, so a toast for any of them would show here.
  EXPECT_EQ(w::state(win).tracked.next_generation, 0u);
  destroy_window(win);
}

TEST(WindowToasts, TextsAreNeverMarkup) {
  NimbetWindow* win = new_window();
  // A markup toast would log a Pango error for this text, fatal here.
  AdwToast* toast = w::show_toast(win, "Tom & Jerry <b");
  EXPECT_FALSE(adw_toast_get_use_markup(toast));
  // Lets the toast reach the screen before the window goes, so that an error in parsing its title
  // would come up within this test.
  pump();
  destroy_window(win);
}

}  // namespace
}  // namespace nimbet::testing::window
