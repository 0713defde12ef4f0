// The launcher installation: the entry and icon built afresh, then `PrepareInstall` and `Install`.
#include "seams/dynamic_launcher.hpp"

#include <format>
#include <variant>

namespace nimbet::seams {
namespace {

// The returned variant keeps the image bytes alive by itself, so the caller can release `png`
// straight after this returns.
Variant serialized_icon(GBytes* png) {
  GIcon* icon = g_bytes_icon_new(png);
  Variant serialized = own_variant(g_icon_serialize(icon));
  g_object_unref(icon);
  return serialized;
}

std::string not_installed(const glib::Error& error) {
  g_warning("the dynamic launcher portal did not install an entry (%s)",
        error.message.c_str());
  return error.message;
}

}  // namespace

GBytes* DynamicLauncher::resource_icon() {
  return g_resources_lookup_data(kIconResource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

Task<InstallResult> DynamicLauncher::install() {
  auto program = facts_.program();
  if (!program) co_return std::unexpected("this build cannot name the file that would start it");
  std::string entry = desktop_entry::entry_text(app_id_, desktop_entry::exec_value(*program));

  // An unset icon source and one that finds nothing both give null here, and `icon_png` decides
  // what that means. Its result is a reference separate from `stored`, which is why each is
  // released once and `stored` can go first.
  GBytes* stored = icon_ ? icon_() : nullptr;
  auto png = desktop_entry::icon_png(stored);
  if (stored) g_bytes_unref(stored);
  if (!png) co_return std::unexpected(png.error());
  Variant icon = serialized_icon(*png);
  g_bytes_unref(*png);
  if (!icon) co_return std::unexpected("the app icon is not in this binary's resources");

  auto bus = co_await portal::session_bus();
  if (!bus) co_return std::unexpected(portal::bus_error(&bus.error()));
  glib::Ref<GDBusConnection> connection = std::move(*bus);
  // Subscribed before the call is sent: a `Response` signal that comes before the subscription is
  // in place would be lost, and the wait below would run to its end.
  auto request = PortalRequest::subscribe(connection, portal::next_token(kTokenPrefix, counter_));
  if (!request) co_return std::unexpected(portal::bus_error(nullptr));

  // The empty string is the parent window, so the dialog belongs to none. The reply's request
  // handle is not read, since the path was already worked out from the token.
  auto prepared = co_await portal::call_for_request(
      connection.get(), kInterface, "PrepareInstall",
      g_variant_new("(ss@v@a{sv})", "", "Nimbet", g_variant_new_variant(icon.get()),
                    portal::token_option(request->token())));
  if (!prepared) co_return std::unexpected(not_installed(prepared.error()));

  auto outcome = co_await PortalRequest::response(std::move(*request), response_wait_);
  if (std::holds_alternative<portal::NoAnswer>(outcome)) co_return InstallOutcome::Unanswered;
  auto* answer = std::get_if<portal::Answered>(&outcome);
  const gchar* token = nullptr;
  // Code 0 is the portal's success. Code 1 (cancelled), a malformed answer and a success without a
  // string "token" all end as `Declined`.
  if (!answer || answer->code != 0 || !g_variant_lookup(answer->results.get(), "token", "&s", &token))
    co_return InstallOutcome::Declined;
  // "&s" only borrows the text from the answer's results, so it is copied before the next wait.
  std::string install_token = token;

  std::string desktop_id = std::format("{}.desktop", app_id_);
  GVariantBuilder no_options;
  g_variant_builder_init(&no_options, G_VARIANT_TYPE_VARDICT);
  // `Install` answers in its own reply, with no request object to wait for. The token ties it to
  // the name and icon that the user confirmed in the first step.
  auto installed = co_await portal::desktop_call(
      connection.get(), kInterface, "Install",
      g_variant_new("(sssa{sv})", install_token.c_str(), desktop_id.c_str(), entry.c_str(), &no_options),
      portal::kCallTimeout);
  if (!installed) co_return std::unexpected(not_installed(installed.error()));
  co_return InstallOutcome::Installed;
}

}  // namespace nimbet::seams
