// Browser launch on GtkUriLauncher; addresses that come from notifications pass the link check first.
#include "seams/browser.hpp"

#include <memory>
#include <utility>

#include "glib/gio_call.hpp"

namespace nimbet::seams {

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
