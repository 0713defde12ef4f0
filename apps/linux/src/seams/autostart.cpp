// The Background portal: `RequestBackground` through a portal request, `SetStatus` as a direct call.
#include "seams/autostart.hpp"

#include <glib.h>
#include <glib/gi18n-lib.h>

#include <variant>

namespace nimbet::seams {
namespace autostart {

// The result starts without words, and each branch fills them only when there is something to run.
// A native program at /opt/nimbet with start_hidden gives "/opt/nimbet", "--hidden"; a Flatpak
// without start_hidden leaves them absent, which ask() turns into a request with no commandline
// entry.
CommandLine command_line(const desktop_entry::ProgramFacts& facts, bool start_hidden) {
  CommandLine line;
  if (facts.flatpak) {
    if (start_hidden) line.words = std::vector<std::string>{"nimbet", "--hidden"};
    return line;
  }
  auto program = facts.program();
  if (!program) {
    // A missing path and an unusable one both leave the words absent; the flag tells them apart,
    // so that ask() warns only about the second.
    line.path_not_utf8 = facts.names_a_path();
    return line;
  }
  line.words = std::vector<std::string>{*program};
  if (start_hidden) line.words->push_back("--hidden");
  return line;
}

}  // namespace autostart

namespace {

// The results entry `name` when it is a boolean; false otherwise.
bool flag(GVariant* results, const char* name) {
  gboolean value = FALSE;
  // g_variant_lookup fails on a missing entry as well as on one of another type, so neither can
  // pass for a grant.
  return results && g_variant_lookup(results, name, "b", &value) && value;
}

// The returned variant is floating: the container it is put into takes it over, so the caller must
// not unref it.
GVariant* strings(const std::vector<std::string>& words) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
  for (const auto& w : words) g_variant_builder_add(&builder, "s", w.c_str());
  return g_variant_builder_end(&builder);
}

}  // namespace

Task<BackgroundResult> BackgroundPortal::request_background(bool autostart, bool start_hidden) {
  auto result = co_await ask(autostart, start_hidden);
  if (!result) {
    g_warning("the background portal is not answering (%s)",
          result.error().c_str());
  }
  co_return result;
}

Task<BackgroundResult> BackgroundPortal::ask(bool autostart, bool start_hidden) {
  auto bus = co_await portal::session_bus();
  if (!bus) co_return std::unexpected(portal::bus_error(&bus.error()));
  glib::Ref<GDBusConnection> connection = std::move(*bus);

  // Subscribed before the call goes out, so a Response sent right after the call is not missed.
  // The same token goes into the options below, which ties the portal's answer to this
  // subscription.
  auto request = PortalRequest::subscribe(connection, portal::next_token(kTokenPrefix, counter_));
  if (!request) co_return std::unexpected(portal::bus_error(nullptr));

  auto line = autostart::command_line(facts_, start_hidden);
  if (line.path_not_utf8) {
    g_warning("autostart is asked for without a command line: the program's path is not valid UTF-8");
  }
  std::vector<std::pair<std::string, GVariant*>> entries{
      {"reason", g_variant_new_string(_("settings_autostart_portal_reason"))},
      {"autostart", g_variant_new_boolean(autostart)},
  };
  if (line.words) entries.emplace_back("commandline", strings(*line.words));
  GVariant* options = portal::options(request->token(), std::move(entries));

  auto called = co_await portal::call_for_request(connection.get(), kInterface, "RequestBackground",
                                                  g_variant_new("(s@a{sv})", "", options));
  if (!called) co_return std::unexpected(called.error().message);

  auto outcome = co_await PortalRequest::response(std::move(*request), response_wait_);
  // Code 0 is the portal's success. A refused request to switch autostart on reports it off, and a
  // refused one to switch it off reports it on.
  auto* answer = std::get_if<portal::Answered>(&outcome);
  // Refused, cancelled, malformed or unanswered: nothing changed, so autostart is as it was.
  if (!answer || answer->code != 0) co_return BackgroundGrant{false, !autostart};
  GVariant* results = answer->results.get();
  co_return BackgroundGrant{flag(results, "background"), flag(results, "autostart")};
}

Task<void> BackgroundPortal::set_status() {
  auto bus = co_await portal::session_bus();
  if (!bus) {
    g_warning("the background portal is not answering (%s)",
          portal::bus_error(&bus.error()).c_str());
    co_return;
  }
  // The builder is not ended here: g_variant_new takes it through the a{sv} format and clears it.
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "message",
                        g_variant_new_string(_("settings_background_portal_status")));
  auto called = co_await portal::desktop_call(bus->get(), kInterface, "SetStatus",
                                              g_variant_new("(a{sv})", &options), portal::kCallTimeout);
  if (!called) {
    g_message("the desktop took no background status (%s)",
          called.error().message.c_str());
  }
}

}  // namespace nimbet::seams
