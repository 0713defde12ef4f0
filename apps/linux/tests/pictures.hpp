// What the picture programs of tools/screenshots share: writing a widget's picture as PNG and letting
// animations finish first.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace nimbet::testing {

// Writes a picture of `widget` (its whole allocation, rendered by its native's renderer) as PNG.
bool save_png(GtkWidget* widget, const std::string& path);

// Runs the default main context for `ms` (crossfades, dialogs and toasts sliding in).
void settle(int ms);

}  // namespace nimbet::testing
