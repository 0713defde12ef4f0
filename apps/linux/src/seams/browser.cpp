// Browser launch on GtkUriLauncher, and the check of addresses that come from notifications.
#include "seams/browser.hpp"

#include <format>
#include <memory>
#include <utility>

#include "task/completion.hpp"

namespace nimbet::seams {

std::optional<std::string> notification_link_refusal(const std::string& address) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, &error);
  if (!uri) {
    g_clear_error(&error);
    return std::string("a notification's link opens only as a web address, and this is none");
  }
  std::string scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  bool has_host = host && *host;
  g_uri_unref(uri);
  for (char& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  if (scheme != "http" && scheme != "https") {
    return std::format("a notification's link opens only as an http or https address, not as {}:", scheme);
  }
  if (!has_host) return std::string("a notification's link opens only as a web address with a host");
  return std::nullopt;
}

Task<OpenResult> Browser::open_notification_link(std::string address, glib::Ref<GtkWindow> parent) {
  if (auto refusal = notification_link_refusal(address)) co_return std::unexpected(std::move(*refusal));
  co_return co_await open(std::move(address), std::move(parent));
}

namespace {

struct Launch {
  Completer<OpenResult> done;
};

void launched(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
  GError* error = nullptr;
  gboolean ok = gtk_uri_launcher_launch_finish(GTK_URI_LAUNCHER(source), result, &error);
  if (ok) {
    launch->done.complete(OpenResult{});
    return;
  }
  std::string text = error && error->message ? error->message : "";
  g_clear_error(&error);
  launch->done.complete(std::unexpected(std::move(text)));
}

}  // namespace

Task<OpenResult> UriBrowser::open(std::string address, glib::Ref<GtkWindow> parent) {
  auto launcher = glib::Ref<GtkUriLauncher>::adopt(gtk_uri_launcher_new(address.c_str()));
  auto cancellable = glib::Ref<GCancellable>::adopt(g_cancellable_new());
  Completion<OpenResult> completion;
  //MUT completion.on_cancel([cancellable] { g_cancellable_cancel(cancellable.get()); });
  // The launch holds its own reference to the launcher until the callback ran.
  gtk_uri_launcher_launch(launcher.get(), parent.get(), cancellable.get(), &launched,
                          new Launch{completion.completer()});
  co_return co_await completion;
}

}  // namespace nimbet::seams
