// The window's geometry: restored at attach, the size written at most once per 400 ms and never
// while maximized, the maximized state written at once.
#include <adwaita.h>
#include <gtest/gtest.h>

#include "tests/window/actions_support.hpp"
#include "tests/window/support.hpp"
#include "ui/window/geometry.hpp"

namespace nimbet::testing::window {
namespace {

using Geometry = SettingsStore::Geometry;

std::pair<int, int> default_size(NimbetWindow* w) {
  int width = 0, height = 0;
  gtk_window_get_default_size(GTK_WINDOW(w), &width, &height);
  return {width, height};
}

TEST(WindowGeometry, RestoresAStoredSizeAndKeepsTheTemplatesWithoutOne) {
  CoreApp core;
  auto* fresh = ui::window::build_window(application());
  ui::window::restore_geometry(fresh, app::ports_of(core.app));  // 0 × 0 stored
  EXPECT_EQ(default_size(fresh), (std::pair{1024, 768}));
  destroy_window(fresh);

  core.app->settings.set_window_size(800, 600);
  auto* sized = ui::window::build_window(application());
  ui::window::restore_geometry(sized, app::ports_of(core.app));
  EXPECT_EQ(default_size(sized), (std::pair{800, 600}));
  // Restoring wrote nothing back.
  EXPECT_EQ(core.app->settings.window_geometry(), (Geometry{800, 600, false}));
  destroy_window(sized);
}

TEST(WindowGeometry, ManyChangesGiveOneWriteOfTheLastSize) {
  CoreApp core;
  auto* w = new_window();
  ui::window::restore_geometry(w, app::ports_of(core.app));
  for (int i = 1; i <= 20; ++i) gtk_window_set_default_size(GTK_WINDOW(w), 700 + i, 500 + i);
  // The timer is armed by the first change and not restarted: nothing is written before it runs.
  EXPECT_EQ(core.app->settings.window_geometry(), (Geometry{}));
  ASSERT_TRUE(pump_until([&] { return core.app->settings.window_geometry().width != 0; }));
  EXPECT_EQ(core.app->settings.window_geometry(), (Geometry{720, 520, false}));

  // A later change arms it again.
  gtk_window_set_default_size(GTK_WINDOW(w), 900, 650);
  ASSERT_TRUE(pump_until([&] { return core.app->settings.window_geometry().width == 900; }));
  EXPECT_EQ(core.app->settings.window_geometry().height, 650);
  destroy_window(w);
}

TEST(WindowGeometry, MaximizedIsWrittenAtOnce) {
  CoreApp core;
  core.app->settings.set_window_size(800, 600);
  core.app->settings.set_window_maximized(true);
  auto* w = new_window(800, 600);
  ui::window::restore_geometry(w, app::ports_of(core.app));
  // The window is not maximized (no window manager under the test display): the change is written
  // with the notification itself, before the loop runs again.
  g_object_notify(G_OBJECT(w), "maximized");
  EXPECT_EQ(core.app->settings.window_geometry(), (Geometry{800, 600, false}));
  destroy_window(w);
}

}  // namespace
}  // namespace nimbet::testing::window
