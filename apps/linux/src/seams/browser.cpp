// Browser launch on GtkUriLauncher, and the check of addresses that come from notifications.
#include "seams/browser.hpp"

#include <format>
#include <memory>
#include <utility>

#include "glib/gio_call.hpp"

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

Task<OpenResult> UriBrowser::open(std::string address, glib::Ref<GtkWindow> parent) {
  auto launcher = glib::Ref<GtkUriLauncher>::adopt(gtk_uri_launcher_new(address.c_str()));
  // Dropping this task cancels the launch; the launcher is released either way.
  auto launched = co_await glib::gio_call(
      [&](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer data) {
        gtk_uri_launcher_launch(launcher.get(), parent.get(), cancellable, ready, data);
      },
      [&](GAsyncResult* result, GError** error) {
        return gtk_uri_launcher_launch_finish(launcher.get(), result, error);
      });
  if (!launched) co_return std::unexpected(std::move(launched.error().message));
  co_return OpenResult{};
}

}  // namespace nimbet::seams
