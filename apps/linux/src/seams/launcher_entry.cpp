// The launcher-entry signal.
#include "seams/launcher_entry.hpp"

#include <format>

namespace nimbet::seams {

std::shared_ptr<UnityLauncherEntry> UnityLauncherEntry::create(std::string_view app_id) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_debug("%s",
          std::format("no session bus for the launcher badge ({})", error ? error->message : "").c_str());
    g_clear_error(&error);
    return nullptr;
  }
  // The sender takes its own reference to the bus, so the one from `g_bus_get_sync` is dropped
  // right after.
  auto sender = std::make_shared<UnityLauncherEntry>(bus, std::format("application://{}.desktop", app_id));
  g_object_unref(bus);
  return sender;
}

UnityLauncherEntry::UnityLauncherEntry(GDBusConnection* bus, std::string app_uri)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), app_uri_(std::move(app_uri)) {}

UnityLauncherEntry::~UnityLauncherEntry() { g_object_unref(bus_); }

// Sends the number and its visibility together: 5 goes out as count 5, visible; 0 and -3 both go
// out as count 0, hidden.
void UnityLauncherEntry::update(std::int64_t count) {
  if (count < 0) count = 0;
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
  GError* error = nullptr;
  // The null destination makes this a broadcast, and docks pick out their launcher by the URI in
  // the first argument. Success means only that the signal was handed to the connection, not that
  // a dock showed it. `g_variant_new` uses up the builder, so `props` needs no clearing.
  if (!g_dbus_connection_emit_signal(bus_, nullptr, "/com/canonical/Unity/LauncherEntry",
                                     "com.canonical.Unity.LauncherEntry", "Update",
                                     g_variant_new("(sa{sv})", app_uri_.c_str(), &props), &error)) {
    g_debug("%s",
          std::format("the launcher badge was not sent ({})", error ? error->message : "").c_str());
    g_clear_error(&error);
  }
}

}  // namespace nimbet::seams
