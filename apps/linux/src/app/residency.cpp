// Background residency: the grant recorded by `apply` and the windows brought in line with it.
#include "app/residency.hpp"

#include <vector>

namespace nimbet::app::residency {

void sync_hide_on_close(const ports::Residency& residency) {
  auto application = residency.application.lock();
  if (!application) return;
  bool in_force = residency.in_force();
  // Closing a window changes the list: work on references of its own. A window never shown (a hidden
  // start) is not realized, and closing leaves it alone.
  std::vector<glib::Ref<GtkWindow>> windows;
  for (GList* l = gtk_application_get_windows(application.get()); l; l = l->next)
    windows.push_back(glib::Ref<GtkWindow>::share(GTK_WINDOW(l->data)));
  for (auto& window : windows) {
    gtk_window_set_hide_on_close(window.get(), in_force);
    if (!in_force && !gtk_widget_get_visible(GTK_WIDGET(window.get()))) gtk_window_close(window.get());
  }
}

Task<seams::BackgroundResult> apply(std::shared_ptr<ports::Residency> residency,
                                    std::shared_ptr<seams::Autostart> autostart, bool autostart_wanted,
                                    bool background_wanted) {
  bool start_hidden = autostart_wanted && background_wanted;
  auto result = co_await autostart->request_background(autostart_wanted, start_hidden);
  residency->granted = result && result->background;
  sync_hide_on_close(*residency);
  if (residency->granted) co_await autostart->set_status();
  co_return result;
}

Task<void> startup(std::shared_ptr<ports::Residency> residency, std::shared_ptr<seams::Autostart> autostart,
                   bool autostart_choice, bool background_choice) {
  residency->wanted = background_choice;
  sync_hide_on_close(*residency);
  if (!autostart_choice && !background_choice) co_return;
  co_await apply(std::move(residency), std::move(autostart), autostart_choice, background_choice);
}

}  // namespace nimbet::app::residency
