// Real key presses for the widget tests, through xdotool.
#include "tests/x11_keys.hpp"

#include <gdk/x11/gdkx.h>

namespace nimbet::testing {

bool press_keys(GtkWidget* window, const std::string& names) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (!GDK_IS_X11_SURFACE(surface)) return false;
  // The X11 calls are deprecated in GTK 4.18 but are what names the window to xdotool.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const auto xid = gdk_x11_surface_get_xid(surface);
  G_GNUC_END_IGNORE_DEPRECATIONS
  // The window takes the X input focus first, so the keys arrive as the X server's own events (XTEST)
  // and not as events sent to one window, which the toolkit may pass over while it moves its focus.
  const std::string id = std::to_string(xid);
  const std::string command = "xdotool windowfocus " + id + " key --delay 60 " + names;
  int status = 0;
  if (!g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr) ||
      !g_spawn_check_wait_status(status, nullptr)) {
    return false;
  }
  // The key events arrive through the X server; let them reach the window.
  for (int i = 0; i < 20; ++i) {
    for (int n = 0; n < 10000 && g_main_context_iteration(nullptr, FALSE); ++n) {
    }
    g_usleep(5000);
  }
  return true;
}

}  // namespace nimbet::testing
