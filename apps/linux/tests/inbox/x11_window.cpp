// The X11 window id of a GTK window.
#include "x11_window.hpp"

#include <gdk/x11/gdkx.h>

unsigned long x11_window_id(GtkWidget* window) {
  return gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
}
