// What an activation does with the main window: the first one builds it (and starts the core and
// the shell's tasks in their fixed order); later ones only present it.
#include "app/activation.hpp"

#include <adwaita.h>

#include "ui/window.hpp"

namespace nimbet {
namespace {

bool is_main_window(GtkWindow* window) { return window && NIMBET_IS_WINDOW(window); }

}  // namespace

GtkWindow* activate_window(GtkApplication* app) {
  // 1. A window exists: bring it forward, start nothing again.
  if (GtkWindow* active = gtk_application_get_active_window(app)) {
    gtk_window_present(active);
    return nullptr;
  }
  // 2. The main window.
  NimbetWindow* window = ui::window::build_window(app);
  return GTK_WINDOW(window);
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

void open_notification(GtkWindow* window, std::int64_t id) {
  if (is_main_window(window)) ui::window::route_open_notification(NIMBET_WINDOW(window), id);
}

}  // namespace nimbet
