// Restoring and recording the main window's geometry in the settings store.
#include "ui/window/geometry.hpp"

#include <utility>

#include "glib/ref.hpp"
#include "ui/window/private.hpp"

namespace nimbet::ui::window {
namespace {

using WeakWindow = glib::WeakRef<NimbetWindow>;

// Payload of the size timer. Both references are weak, so a write that is still waiting keeps
// neither the window nor the port alive.
struct SizeTimer {
  WeakWindow window;
  std::weak_ptr<ports::WindowPort> port;
};

// Clears the flag and takes the pending size out of the state before writing, so the next change
// arms a new timer and no size is written twice. A port that has gone drops the size.
gboolean persist_size(gpointer user) {
  auto* t = static_cast<SizeTimer*>(user);
  auto window = t->window.lock();
  if (!window) return G_SOURCE_REMOVE;
  auto& s = state(window.get());
  s.size_timer_armed = false;
  auto pending = std::exchange(s.pending_size, std::nullopt);
  auto port = t->port.lock();
  if (port && pending) port->set_window_size(pending->first, pending->second);
  return G_SOURCE_REMOVE;
}

// The first change arms the timer and later ones only replace the pending size: 800x600 at 0 ms
// and 900x700 at 100 ms end in one write of 900x700 after 400 ms.
void remember_size(NimbetWindow* self, const std::weak_ptr<ports::WindowPort>& port) {
  auto* window = GTK_WINDOW(self);
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(window, &width, &height);
  auto& s = state(self);
  // A maximized or fullscreen window leaves the pending size alone, so the stored size stays the
  // one to return to.
  if (!gtk_window_is_maximized(window) && !gtk_window_is_fullscreen(window) && width > 0 && height > 0) {
    s.pending_size = std::pair{width, height};
  }
  if (s.size_timer_armed) return;
  s.size_timer_armed = true;
  g_timeout_add_full(G_PRIORITY_DEFAULT, kSizeWriteDelayMs, persist_size,
                     new SizeTimer{WeakWindow(self), port},
                     +[](gpointer d) { delete static_cast<SizeTimer*>(d); });
}

}  // namespace

void restore_geometry(NimbetWindow* self, const std::shared_ptr<ports::WindowPort>& port) {
  if (!port) return;
  auto* window = GTK_WINDOW(self);
  const auto geometry = port->window_geometry();
  if (geometry.width > 0 && geometry.height > 0) {
    gtk_window_set_default_size(window, geometry.width, geometry.height);
  }
  if (geometry.maximized) gtk_window_maximize(window);

  std::weak_ptr<ports::WindowPort> weak_port = port;
  // Connected only after the stored geometry is applied, so restoring it does not itself count as
  // a change to record.
  for (const char* signal : {"notify::default-width", "notify::default-height"}) {
    glib::connect<GtkWindow, GParamSpec*>(
        window, signal, [weak_port](GtkWindow* w, GParamSpec*) { remember_size(NIMBET_WINDOW(w), weak_port); });
  }
  auto on_maximized = [weak_port](GtkWindow* w, GParamSpec*) {
    if (auto port = weak_port.lock()) port->set_window_maximized(gtk_window_is_maximized(w));
  };
  glib::connect<GtkWindow, GParamSpec*>(window, "notify::maximized", std::move(on_maximized));
}

}  // namespace nimbet::ui::window
