// The application style sheet's provider, which lives for the process.
#include "ui/style.hpp"

#include <gtk/gtk.h>

namespace nimbet::ui {

void install_style_css() {
  static bool installed = false;
  if (installed) return;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  installed = true;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_resource(provider, "/com/nimbetapp/Nimbet/style.css");
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

}  // namespace nimbet::ui
