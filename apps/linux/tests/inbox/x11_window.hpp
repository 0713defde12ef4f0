// The X11 window id of a realized GTK window, for xdotool (apart: Xlib's macros clash with gtest).
#pragma once

#include <gtk/gtk.h>

unsigned long x11_window_id(GtkWidget* window);
