// The first activation when the core cannot start: the window still opens and shows why.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/activation.hpp"
#include "app/app.hpp"
#include "../log_capture.hpp"
#include "support.hpp"
#include "ui/about.hpp"
#include "ui/window.hpp"

namespace nimbet::testing::window {
namespace {

// Makes a starter that fails with `error` on each call. The text is captured by copy, so the
// starter can outlive this function's argument.
CoreStarter failing(std::string error) {
  return [error] { return std::expected<std::shared_ptr<app::App>, std::string>(std::unexpected(error)); };
}

// Relies on find_widget meeting the outermost stack first. Without a stack it returns null, which
// EXPECT_STREQ reports as a mismatch. The name belongs to the stack, so use it before the window
// is destroyed.
const char* visible_page(GtkWidget* root) {
  // The session surfaces are the window's outermost stack.
  GtkWidget* stack = find_widget(root, GTK_TYPE_STACK);
  return stack ? gtk_stack_get_visible_child_name(GTK_STACK(stack)) : nullptr;
}

TEST(FirstActivation, CoreFailureShowsTheUnavailableSurfaceWithTheError) {
  LogCapture logs;
  GtkApplication* app = application();
  GtkWindow* window = activate_window(app, failing("the store cannot be opened (disk full)"));
  ASSERT_TRUE(window);
  gtk_window_present(window);
  pump();
  EXPECT_STREQ(visible_page(GTK_WIDGET(window)), "unavailable");
  bool shown = false;
  for (GtkWidget* label : find_all(GTK_WIDGET(window), GTK_TYPE_LABEL)) {
    if (std::string(gtk_label_get_text(GTK_LABEL(label))) == "the store cannot be opened (disk full)") {
      // Finding the text is not enough: a label on a hidden stack page exists too. Drawable means
      // visible and mapped, so the error must be on the page being shown.
      shown = gtk_widget_is_drawable(label);
    }
  }
  EXPECT_TRUE(shown) << "the error text is on the unavailable surface";
  bool logged = false;
  for (const auto& r : logs.records()) {
    // The level is a set of flags, so it is masked, not compared. The logged message wraps the
    // starter's error in parentheses.
    logged |= (r.level & G_LOG_LEVEL_CRITICAL) &&
              r.message == "nothing can run without the core (the store cannot be opened (disk full))";
  }
  EXPECT_TRUE(logged);
  EXPECT_FALSE(enabled(NIMBET_WINDOW(window), "log-in")) << "no session action without the core";
  destroy_window(NIMBET_WINDOW(window));
}

TEST(FirstActivation, TheAboutActionPresentsOneAboutDialog) {
  LogCapture logs;
  GtkApplication* app = application();
  // The failing starter is enough here, because the about action must work without a core.
  GtkWindow* window = activate_window(app, failing("no core here"));
  ASSERT_TRUE(window);
  gtk_window_present(window);
  pump();
  ASSERT_TRUE(enabled(NIMBET_WINDOW(window), "about"));
  g_action_group_activate_action(G_ACTION_GROUP(window), "about", nullptr);
  pump();
  AdwDialog* shown = adw_application_window_get_visible_dialog(ADW_APPLICATION_WINDOW(window));
  ASSERT_TRUE(shown);
  EXPECT_TRUE(NIMBET_IS_ABOUT_DIALOG(shown));
  g_action_group_activate_action(G_ACTION_GROUP(window), "about", nullptr);
  pump();
  // Comparing pointers proves that the second activation kept the same dialog and did not build
  // another of the same type.
  EXPECT_EQ(adw_application_window_get_visible_dialog(ADW_APPLICATION_WINDOW(window)), shown)
      << "asked again, the open dialog is presented";
  // The dialog is closed and the main loop run before the window that holds it is destroyed.
  adw_dialog_force_close(shown);
  pump();
  destroy_window(NIMBET_WINDOW(window));
}

}  // namespace
}  // namespace nimbet::testing::window
