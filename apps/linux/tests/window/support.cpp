// Shared pieces of the window's tests.
#include "tests/window/support.hpp"

#include <gtest/gtest.h>

#include "i18n.hpp"

extern "C" {
#include "nimbet-resources.h"
}

namespace nimbet::testing::window {
namespace {
// Null until init_toolkit has run. The pointer is kept for the rest of the process, so all windows
// from new_window share one application and its accelerators.
GtkApplication* app = nullptr;
}

void init_toolkit() {
  // The English catalog of the build answers, as in the program.
  nimbet::i18n::init();
  nimbet_register_resource();
  gtk_init();
  adw_init();
  app = GTK_APPLICATION(g_object_new(ADW_TYPE_APPLICATION, "application-id", "com.nimbetapp.Nimbet",
                                     "flags", G_APPLICATION_NON_UNIQUE, "resource-base-path",
                                     "/com/nimbetapp/Nimbet", nullptr));
  GError* error = nullptr;
  // Registering also runs the application's startup, which g_application_run would otherwise do;
  // the tests turn the main context themselves and never call run.
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    g_printerr("cannot register the test application: %s\n", error->message);
    std::abort();
  }
  // The application stays in use while tests run without a window.
  g_application_hold(G_APPLICATION(app));
}

GtkApplication* application() { return app; }

void pump() {
  // The iterations do not block, and the cap ends the loop even when a source is ready on every
  // turn.
  for (int i = 0; i < 10000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

bool pump_until(const std::function<bool()>& done, int timeout_ms) {
  // Widened before multiplying: as a 32-bit int the product would overflow from 2147484 ms on.
  gint64 end = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
  // The condition is tested before the clock, so one that already holds succeeds without turning
  // the loop. The sleep comes only when nothing was ready, which keeps the timeout working without
  // a busy wait.
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

NimbetWindow* new_window(int width, int height) {
  NimbetWindow* w = nimbet::ui::window::build_window(app);
  gtk_window_set_default_size(GTK_WINDOW(w), width, height);
  gtk_window_present(GTK_WINDOW(w));
  pump_until([w] { return gtk_widget_get_mapped(GTK_WIDGET(w)) && gtk_widget_get_width(GTK_WIDGET(w)) > 0; });
  pump();
  return w;
}

void destroy_window(NimbetWindow* window) {
  GWeakRef weak;
  g_weak_ref_init(&weak, window);
  gtk_window_destroy(GTK_WINDOW(window));
  pump_until([&] {
    // g_weak_ref_get hands out a strong reference, so it is dropped at once; keeping it would hold
    // alive the very window whose end is awaited.
    GObject* o = static_cast<GObject*>(g_weak_ref_get(&weak));
    if (o) g_object_unref(o);
    return o == nullptr;
  });
  g_weak_ref_clear(&weak);
}

GtkWidget* find_widget(GtkWidget* root, GType type, const std::function<bool(GtkWidget*)>& pred) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(root, type) && (!pred || pred(root))) return root;
  for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c)) {
    if (GtkWidget* found = find_widget(c, type, pred)) return found;
  }
  return nullptr;
}

// Parents come before their children, and the walk goes on below a match, so nested matches are
// listed too. Subclasses of the type count.
std::vector<GtkWidget*> find_all(GtkWidget* root, GType type) {
  std::vector<GtkWidget*> out;
  std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(w, type)) out.push_back(w);
    for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) walk(c);
  };
  walk(root);
  return out;
}

bool enabled(NimbetWindow* window, const char* action) {
  return g_action_group_get_action_enabled(G_ACTION_GROUP(window), action);
}

}  // namespace nimbet::testing::window
