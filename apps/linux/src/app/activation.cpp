// What an activation does with the main window.
//
// Until the main window exists this builds a bare application window in its place: it has the
// program's title and nothing else, asks nothing before quitting and ignores notification ids.
#include "app/activation.hpp"

#include <adwaita.h>
#include <glib/gi18n-lib.h>

namespace nimbet {
namespace {

constexpr const char* kMainWindowKey = "nimbet-main-window";

bool is_main_window(GtkWindow* window) {
  return window && g_object_get_data(G_OBJECT(window), kMainWindowKey) != nullptr;
}

GtkWindow* build_placeholder_window(GtkApplication* app) {
  GtkWidget* window = adw_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), _("app_name"));
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  GtkWidget* view = adw_toolbar_view_new();
  adw_toolbar_view_add_top_bar(ADW_TOOLBAR_VIEW(view), adw_header_bar_new());
  adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), view);
  g_object_set_data(G_OBJECT(window), kMainWindowKey, GINT_TO_POINTER(1));
  return GTK_WINDOW(window);
}

}  // namespace

GtkWindow* activate_window(GtkApplication* app) {
  if (GtkWindow* active = gtk_application_get_active_window(app)) {
    gtk_window_present(active);
    return nullptr;
  }
  return build_placeholder_window(app);
}

GtkWindow* present_active_window(GtkApplication* app) {
  g_application_activate(G_APPLICATION(app));
  GtkWindow* active = gtk_application_get_active_window(app);
  return is_main_window(active) ? active : nullptr;
}

GtkWindow* find_main_window(GtkApplication* app) {
  for (GList* l = gtk_application_get_windows(app); l; l = l->next) {
    if (is_main_window(GTK_WINDOW(l->data))) return GTK_WINDOW(l->data);
  }
  return nullptr;
}

bool confirm_quit(GtkWindow*) { return true; }

void open_notification(GtkWindow*, std::int64_t) {}

}  // namespace nimbet
