// Shared pieces of the about dialog's tests and pictures.
#include "tests/about/support.hpp"

#include <cstdlib>

#include "i18n.hpp"

extern "C" {
#include "nimbet-resources.h"
}

namespace nimbet::testing::about {

// Runs GTK and libadwaita from plain test functions by turning the default main context by hand,
// so asynchronous work finishes inside an ordinary call. init_toolkit comes first, since the
// window and clipboard helpers need an initialised toolkit. Those helpers start an operation and
// then wait in pump_until, which keeps dispatching events until a condition holds or time runs
// out. FakeBrowser answers at once, or leaves its caller suspended until the test completes the
// answer.
void init_toolkit() {
  nimbet::i18n::init();
  nimbet_register_resource();
  gtk_init();
  adw_init();
}

Task<seams::OpenResult> FakeBrowser::open(std::string address, glib::Ref<GtkWindow>) {
  opened.push_back(address);
  // Holding wins over a set failure. The address is recorded before the suspension, so a test can
  // check it while the open is still pending.
  if (hold) {
    Completion<seams::OpenResult> answer;
    pending = answer.completer();
    co_return co_await answer;
  }
  if (failure) co_return std::unexpected(*failure);
  co_return seams::OpenResult{};
}

void pump() {
  // The cap ends the loop even when some source, such as a running animation, is ready again on
  // each turn.
  for (int i = 0; i < 10000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

bool pump_until(const std::function<bool()>& done, int timeout_ms) {
  // The monotonic clock counts microseconds, so the default 20000 ms becomes 20,000,000.
  const gint64 end = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    // A blocking iteration could sleep past the deadline, so it polls and rests 1 ms when nothing
    // was dispatched.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

GtkWindow* new_host_window(int width, int height) {
  auto* window = GTK_WINDOW(adw_window_new());
  gtk_window_set_default_size(window, width, height);
  gtk_window_present(window);
  // Presenting only starts the work: mapping and the first size allocation come from later main
  // loop turns, and a widget measures 0 wide until then.
  pump_until([window] { return gtk_widget_get_mapped(GTK_WIDGET(window)) && gtk_widget_get_width(GTK_WIDGET(window)) > 0; });
  pump();
  return window;
}

void destroy_window(GtkWindow* window) {
  GWeakRef weak;
  g_weak_ref_init(&weak, window);
  gtk_window_destroy(window);
  pump_until([&] {
    // The weak reference hands out a strong one, which has to be dropped at once or this check
    // would itself keep the window alive. Null means the window has been finalised.
    GObject* o = static_cast<GObject*>(g_weak_ref_get(&weak));
    if (o) g_object_unref(o);
    return o == nullptr;
  });
  g_weak_ref_clear(&weak);
}

std::vector<GtkWidget*> find_all(GtkWidget* root, GType type) {
  std::vector<GtkWidget*> out;
  if (G_TYPE_CHECK_INSTANCE_TYPE(root, type)) out.push_back(root);
  for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c)) {
    // The widget itself goes in before its children's subtrees, which gives the tree order.
    auto more = find_all(c, type);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

bool shows_label(GtkWidget* root, const std::string& text) {
  for (GtkWidget* label : find_all(root, GTK_TYPE_LABEL)) {
    if (text == gtk_label_get_text(GTK_LABEL(label))) return true;
  }
  return false;
}

std::optional<std::string> clipboard_text(GtkWidget* widget) {
  struct Read {
    bool done = false;
    std::optional<std::string> text;
  };
  // Left to the callback when the answer never comes in time.
  auto* read = new Read;
  gdk_clipboard_read_text_async(
      gtk_widget_get_clipboard(widget), nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Read*>(data);
        char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
        // A failed read gives null and leaves the text unset, but done is still set below so that
        // the wait ends without running into its timeout.
        if (text) r->text = text;
        g_free(text);
        r->done = true;
      },
      read);
  if (!pump_until([&] { return read->done; })) return std::nullopt;
  auto text = std::move(read->text);
  delete read;
  return text;
}

}  // namespace nimbet::testing::about
