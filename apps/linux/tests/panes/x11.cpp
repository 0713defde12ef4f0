// The X11 window id of a GTK window, apart from the tests (Xlib's macros clash with GoogleTest's).
#include <gtk/gtk.h>
#include <gdk/x11/gdkx.h>

namespace nimbet::ui::test {

unsigned long x11_window_id(GtkWidget* window) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace nimbet::ui::test
