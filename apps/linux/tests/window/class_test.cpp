// Widget class registration: one registration per class, the names GTK sees, and the main window
// built from its template before either pane type was used.
#include <gtest/gtest.h>

#include "tests/window/support.hpp"
#include "ui/facets.hpp"
#include "ui/inbox.hpp"
#include "ui/window.hpp"

namespace nimbet::testing::window {
namespace {

TEST(WidgetClasses, WindowFromTemplateRegistersThePaneClassesOnItsWay) {
  // The window's template names both panes; nothing here has asked for their types before.
  if (g_type_from_name("NimbetWindow") != G_TYPE_INVALID) GTEST_SKIP() << "the window class is in use already";
  EXPECT_EQ(g_type_from_name("NimbetInboxPane"), G_TYPE_INVALID);
  EXPECT_EQ(g_type_from_name("NimbetFacetPane"), G_TYPE_INVALID);
  NimbetWindow* w = new_window();
  EXPECT_NE(g_type_from_name("NimbetInboxPane"), G_TYPE_INVALID);
  EXPECT_TRUE(find_widget(GTK_WIDGET(w), NIMBET_TYPE_INBOX_PANE));
  EXPECT_TRUE(find_widget(GTK_WIDGET(w), NIMBET_TYPE_FACET_PANE));
  destroy_window(w);
}

TEST(WidgetClasses, TypeGettersRegisterOnceUnderTheirNames) {
  struct Case {
    GType (*getter)();
    const char* name;
    GType parent;
  };
  const Case cases[] = {
      {nimbet_window_get_type, "NimbetWindow", ADW_TYPE_APPLICATION_WINDOW},
      {nimbet_inbox_pane_get_type, "NimbetInboxPane", ADW_TYPE_BIN},
      {nimbet_facet_pane_get_type, "NimbetFacetPane", ADW_TYPE_BIN},
  };
  for (const auto& c : cases) {
    GType first = c.getter();
    EXPECT_EQ(c.getter(), first) << c.name;
    EXPECT_STREQ(g_type_name(first), c.name);
    EXPECT_EQ(g_type_from_name(c.name), first);
    EXPECT_EQ(g_type_parent(first), c.parent) << c.name;
  }
}

}  // namespace
}  // namespace nimbet::testing::window

#include "app/activation.hpp"

namespace nimbet::testing::window {
namespace {

TEST(FirstActivation, SecondActivationPresentsTheOneWindow) {
  GtkApplication* app = application();
  const guint before = g_list_length(gtk_application_get_windows(app));
  GtkWindow* first = nimbet::activate_window(app);
  ASSERT_TRUE(first);
  EXPECT_TRUE(NIMBET_IS_WINDOW(first));
  gtk_window_present(first);
  pump();
  EXPECT_EQ(nimbet::activate_window(app), nullptr);
  EXPECT_EQ(g_list_length(gtk_application_get_windows(app)), before + 1);
  EXPECT_EQ(nimbet::find_main_window(app), first);
  destroy_window(NIMBET_WINDOW(first));
}

}  // namespace
}  // namespace nimbet::testing::window
