// The quit flow: the decision for every case as one table, the answers of the dialog, the
// dialogs themselves and the window's close request.
#include <adwaita.h>
#include <gtest/gtest.h>

#include <string>

#include "app/residency.hpp"
#include "tests/window/actions_support.hpp"
#include "tests/window/support.hpp"
#include "ui/window/quit.hpp"

namespace nimbet::testing::window {
namespace {

using ui::window::QuitDialog;
using ui::window::QuitFlags;

// Checks the quit flow from its rules outward: quit_decision picks a dialog, quit_flags turns an
// answer into flags, and confirm_quit and the close request apply both to a window. confirm_quit
// returns true when the caller may go on and false when a dialog has opened to decide. In the
// window tests the fixture hands one shared Residency record to the window, and a test steers
// later decisions by changing its fields. This helper sets wanted and granted together, so a test
// that needs them to differ changes one afterwards.
ports::Residency residency(bool resident, bool signed_in) {
  ports::Residency r(nullptr);
  r.wanted = resident;
  r.granted = resident;
  r.signed_in = signed_in;
  return r;
}

// The signed-out rows all keep confirm on, the setting under which a dialog could otherwise be
// expected.
TEST(QuitDecision, EveryCase) {
  struct Case {
    bool resident, signed_in, quitting, confirm;
    QuitDialog want;
  };
  const Case cases[] = {
      // Not signed in: never asks.
      {false, false, false, true, QuitDialog::None},
      {false, false, true, true, QuitDialog::None},
      {true, false, false, true, QuitDialog::None},
      {true, false, true, true, QuitDialog::None},
      // Signed in, not resident: closing and quitting both leave.
      {false, true, false, true, QuitDialog::Leaving},
      {false, true, true, true, QuitDialog::Leaving},
      {false, true, false, false, QuitDialog::None},
      {false, true, true, false, QuitDialog::None},
      // Signed in and resident: closing only hides; quitting asks the resident dialog.
      {true, true, false, true, QuitDialog::None},
      {true, true, true, true, QuitDialog::Resident},
      {true, true, true, false, QuitDialog::None},
  };
  for (const auto& c : cases) {
    // The table lists quitting before confirm, while the call takes confirm first. Both are bool,
    // so a swap would compile unnoticed.
    EXPECT_EQ(ui::window::quit_decision(residency(c.resident, c.signed_in), c.confirm, c.quitting), c.want)
        << "resident " << c.resident << " signed in " << c.signed_in << " quitting " << c.quitting
        << " confirm " << c.confirm;
  }
  // Wanted without the grant is not resident.
  auto half = residency(false, true);
  // With granted still false, closing gives Leaving; a resident app would give None for the same
  // arguments, as it only hides.
  half.wanted = true;
  EXPECT_EQ(ui::window::quit_decision(half, true, false), QuitDialog::Leaving);
}

// A ticked box counts only together with "settings" or "quit". With "cancel" it is dropped, so the
// expected flags are all false.
TEST(QuitDecision, AnswersAndTheRememberBox) {
  struct Case {
    const char* response;
    bool remember;
    QuitFlags want;
  };
  const Case cases[] = {
      {"cancel", true, {}},
      {"cancel", false, {}},
      {"", true, {}},
      {"settings", false, {.open_preferences = true}},
      {"settings", true, {.remember = true, .open_preferences = true}},
      {"quit", false, {.quit = true}},
      {"quit", true, {.remember = true, .quit = true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::window::quit_flags(c.response, c.remember), c.want) << c.response << " " << c.remember;
  }
}

// Null when no dialog is open, since the cast macro lets null through; the tests use that to check
// that nothing was asked.
AdwAlertDialog* open_dialog(NimbetWindow* window) {
  return ADW_ALERT_DIALOG(adw_application_window_get_visible_dialog(ADW_APPLICATION_WINDOW(window)));
}

// The record is shared with the window, so a change to its fields takes effect without another
// set_residency call.
struct QuitWindow : ::testing::Test {
  CoreApp core;
  NimbetWindow* window = new_window();
  std::shared_ptr<ports::Residency> record = std::make_shared<ports::Residency>(nullptr);

  QuitWindow() { ui::window::set_residency(window, record); }
  // The window is destroyed in the body, while the record and the core it may use still exist.
  ~QuitWindow() override { destroy_window(window); }

  // Does nothing but pump when no dialog is open. The pump lets the closing finish, so the next
  // open_dialog call does not find the old one.
  void close_dialog() {
    if (auto* d = open_dialog(window)) adw_dialog_force_close(ADW_DIALOG(d));
    pump();
  }
};

// One window goes through both dialogs: first signed in but not resident, then resident after the
// record is changed in place.
TEST_F(QuitWindow, DialogsOfferTheirResponses) {
  record->signed_in = true;
  EXPECT_FALSE(ui::window::confirm_quit(window, false, app::ports_of(core.app)));
  auto* leaving = open_dialog(window);
  ASSERT_NE(leaving, nullptr);
  for (const char* id : {"cancel", "settings", "quit"}) {
    EXPECT_TRUE(adw_alert_dialog_has_response(leaving, id));
  }
  EXPECT_STREQ(adw_alert_dialog_get_default_response(leaving), "cancel");
  EXPECT_STREQ(adw_alert_dialog_get_close_response(leaving), "cancel");
  EXPECT_EQ(adw_alert_dialog_get_response_appearance(leaving, "quit"), ADW_RESPONSE_DESTRUCTIVE);
  // The extra child is the remember box, and it must start unticked so that nothing is remembered
  // by default.
  ASSERT_TRUE(GTK_IS_CHECK_BUTTON(adw_alert_dialog_get_extra_child(leaving)));
  EXPECT_FALSE(gtk_check_button_get_active(GTK_CHECK_BUTTON(adw_alert_dialog_get_extra_child(leaving))));
  close_dialog();

  // Both fields are needed, because wanted without granted does not count as resident.
  record->wanted = record->granted = true;
  EXPECT_TRUE(ui::window::confirm_quit(window, false, app::ports_of(core.app)));  // closing only hides
  EXPECT_EQ(open_dialog(window), nullptr);
  EXPECT_FALSE(ui::window::confirm_quit(window, true, app::ports_of(core.app)));
  auto* resident = open_dialog(window);
  ASSERT_NE(resident, nullptr);
  EXPECT_TRUE(adw_alert_dialog_has_response(resident, "cancel"));
  EXPECT_FALSE(adw_alert_dialog_has_response(resident, "settings"));
  EXPECT_TRUE(adw_alert_dialog_has_response(resident, "quit"));
  EXPECT_NE(std::string(adw_alert_dialog_get_body(resident)), "");
  close_dialog();
}

TEST_F(QuitWindow, RememberWritesTheChoiceOnlyWithAnAnswer) {
  record->signed_in = true;
  // Cancel with the box ticked changes nothing.
  ASSERT_FALSE(ui::window::confirm_quit(window, false, app::ports_of(core.app)));
  auto* dialog = open_dialog(window);
  gtk_check_button_set_active(GTK_CHECK_BUTTON(adw_alert_dialog_get_extra_child(dialog)), TRUE);
  // Emitting the signal runs the handler but leaves the dialog open, hence the close_dialog call
  // before the next question.
  g_signal_emit_by_name(dialog, "response", "cancel");
  EXPECT_TRUE(core.app->settings.confirm_before_quitting());
  close_dialog();

  // Settings with the box ticked writes it; the next close asks nothing.
  ASSERT_FALSE(ui::window::confirm_quit(window, false, app::ports_of(core.app)));
  dialog = open_dialog(window);
  gtk_check_button_set_active(GTK_CHECK_BUTTON(adw_alert_dialog_get_extra_child(dialog)), TRUE);
  g_signal_emit_by_name(dialog, "response", "settings");
  // Read with no loop turn in between, so the handler must write the setting during the emission
  // itself.
  EXPECT_FALSE(core.app->settings.confirm_before_quitting());
  close_dialog();
  // The record is still signed in and not resident, so only the changed setting can make this
  // true.
  EXPECT_TRUE(ui::window::confirm_quit(window, false, app::ports_of(core.app)));
}

// Signed in, not resident and with confirming on, both calls would ask if there were a port and a
// visible window.
TEST_F(QuitWindow, NothingAsksWithoutTheAppOrWhileHidden) {
  record->signed_in = true;
  EXPECT_TRUE(ui::window::confirm_quit(window, false, nullptr));
  gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
  EXPECT_TRUE(ui::window::confirm_quit(window, true, app::ports_of(core.app)));
  EXPECT_EQ(open_dialog(window), nullptr);
}

TEST_F(QuitWindow, CloseRequestStopsOnlyWhileTheDialogDecides) {
  std::shared_ptr<ports::WindowPort> port = app::ports_of(core.app);
  // The window gets a function that returns the port, so the port is looked up through it and not
  // fixed here.
  ui::window::connect_close_request(window, [port] { return port; });
  record->signed_in = true;
  gtk_window_close(GTK_WINDOW(window));
  pump();
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
  ASSERT_NE(open_dialog(window), nullptr);
  close_dialog();

  // Signed out: the close goes through.
  record->signed_in = false;
  // A close that goes through may destroy the window, after which the raw pointer must not be
  // touched; the weak reference tells whether it still exists.
  GWeakRef weak;
  g_weak_ref_init(&weak, window);
  gtk_window_close(GTK_WINDOW(window));
  pump();
  // Returns a strong reference or null, so a window that survives has to be unreferenced below.
  // Destroyed and merely hidden both count as closed.
  auto* still = static_cast<NimbetWindow*>(g_weak_ref_get(&weak));
  EXPECT_TRUE(still == nullptr || !gtk_widget_get_visible(GTK_WIDGET(still)));
  if (still) g_object_unref(still);
  g_weak_ref_clear(&weak);
  window = new_window();  // for the fixture's teardown
}

}  // namespace
}  // namespace nimbet::testing::window
