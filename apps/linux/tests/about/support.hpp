// Shared pieces of the about dialog's tests and pictures: the toolkit set-up with the English
// catalog, a browser double, a host window for the dialog, main-loop pumping and widget look-ups.
#pragma once

#include <adwaita.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "seams/browser.hpp"
#include "task/completion.hpp"

namespace nimbet::testing::about {

// The English catalog of the build, the resource bundle, gtk_init and adw_init.
void init_toolkit();

// Records every address; answers at once with success, or with `failure` when set, or, when `hold` is
// set, only once the test completes the pending open.
class FakeBrowser final : public seams::Browser {
 public:
  Task<seams::OpenResult> open(std::string address, glib::Ref<GtkWindow> parent) override;

  std::vector<std::string> opened;
  std::optional<std::string> failure;
  bool hold = false;
  Completer<seams::OpenResult> pending;
};

// Runs the default main context until nothing is pending.
void pump();
// Runs the default main context until `done` holds or `timeout_ms` passed; returns `done()`.
bool pump_until(const std::function<bool()>& done, int timeout_ms = 20000);

// An AdwWindow of the given size, presented and mapped.
GtkWindow* new_host_window(int width = 800, int height = 760);
void destroy_window(GtkWindow* window);

// Every descendant of `root` (itself included) of `type`, in tree order.
std::vector<GtkWidget*> find_all(GtkWidget* root, GType type);
// Whether a label under `root` shows exactly `text`.
bool shows_label(GtkWidget* root, const std::string& text);

// The text on the display's clipboard, read asynchronously; none when it cannot be read.
std::optional<std::string> clipboard_text(GtkWidget* widget);

}  // namespace nimbet::testing::about
