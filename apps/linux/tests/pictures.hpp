// What the picture programs of tools/screenshots share: writing a widget's or the screen's picture as
// PNG and letting animations finish first.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace nimbet::testing {

// Writes a picture of `widget` (its whole allocation, rendered by its native's renderer) as PNG.
bool save_png(GtkWidget* widget, const std::string& path);

// Writes the part of the screen that `widget`'s window covers as PNG, with what is drawn on it in
// surfaces of their own (popovers). The window stands at the screen's origin, as it does without a
// window manager.
bool save_screen_png(GtkWidget* widget, const std::string& path);

// Runs the default main context for `ms` (crossfades, dialogs and toasts sliding in).
void settle(int ms);

}  // namespace nimbet::testing
