// Restoring and recording the main window's geometry in the settings store.
#include "ui/window/geometry.hpp"

#include <utility>

#include "glib/ref.hpp"
#include "glib/timeout.hpp"
#include "ui/window/private.hpp"

namespace nimbet::ui::window {
namespace {

using WeakWindow = glib::WeakRef<NimbetWindow>;

void persist_size(const WeakWindow& weak, const std::weak_ptr<ports::WindowPort>& weak_port) {
  auto window = weak.lock();
  if (!window) return;
  auto& s = state(window.get());
  s.size_timer_armed = false;
  auto pending = std::exchange(s.pending_size, std::nullopt);
  auto port = weak_port.lock();
  if (port && pending) port->set_window_size(pending->first, pending->second);
}

void remember_size(NimbetWindow* self, const std::weak_ptr<ports::WindowPort>& port) {
  auto* window = GTK_WINDOW(self);
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(window, &width, &height);
  auto& s = state(self);
  if (!gtk_window_is_maximized(window) && !gtk_window_is_fullscreen(window) && width > 0 && height > 0) {
    s.pending_size = std::pair{width, height};
  }
  if (s.size_timer_armed) return;
  s.size_timer_armed = true;
  glib::timeout(std::chrono::milliseconds(kSizeWriteDelayMs),
                [window = WeakWindow(self), port] { persist_size(window, port); });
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
