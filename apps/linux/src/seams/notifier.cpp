// GNotification posting, the server GLib uses and what it reads as markup, and the desktop-entry
// lookup.
#include "seams/notifier.hpp"

#include <glib.h>

#include <cstdlib>
#include <format>
#include <memory>
#include <mutex>
#include <optional>

namespace nimbet::seams {

namespace {

bool env_is(const char* name, std::string_view value) {
  const char* v = std::getenv(name);
  return v && value == v;
}

constexpr const char* kFreedesktopName = "org.freedesktop.Notifications";

// The freedesktop server's answer about markup, kept per owner of its name. The owner is watched; each
// new owner is asked once, without waiting, and its answer holds until the name changes hands. The
// watch and the question run on the main context of the thread that made the first notifier (the
// main thread); the answer is read under the lock from any thread.
struct FreedesktopMarkup {
  std::mutex mutex;
  std::string owner;           // the unique name the answer belongs to; empty while nobody owns the name
  std::optional<bool> markup;  // that owner's answer, none until it came
  GCancellable* asking = nullptr;
};

struct Question {
  FreedesktopMarkup* state;
  std::string owner;
};

void on_capabilities(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Question> question(static_cast<Question*>(data));
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  // No answer (cancelled, failed, or none in time): the answer stays unknown for this owner.
  if (!reply) return;
  bool markup = false;
  GVariantIter* iter = nullptr;
  const gchar* cap = nullptr;
  g_variant_get(reply, "(as)", &iter);
  while (g_variant_iter_next(iter, "&s", &cap)) markup = markup || g_strcmp0(cap, "body-markup") == 0;
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  std::lock_guard lock(question->state->mutex);
  if (question->state->owner == question->owner) question->state->markup = markup;
}

// A new owner (or none): forget the answer and stop asking the old one.
void owner_changed(FreedesktopMarkup& state, const char* owner) {
  if (state.asking) {
    g_cancellable_cancel(state.asking);
    g_clear_object(&state.asking);
  }
  std::lock_guard lock(state.mutex);
  state.owner = owner ? owner : "";
  state.markup.reset();
}

void on_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
  auto& state = *static_cast<FreedesktopMarkup*>(data);
  owner_changed(state, owner);
  state.asking = g_cancellable_new();
  // Asked of the owner itself, so that the answer is that owner's.
  g_dbus_connection_call(bus, owner, "/org/freedesktop/Notifications", kFreedesktopName, "GetCapabilities",
                         nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, state.asking,
                         on_capabilities, new Question{&state, owner});
}

void on_vanished(GDBusConnection*, const gchar*, gpointer data) {
  owner_changed(*static_cast<FreedesktopMarkup*>(data), nullptr);
}

// Watching from the first call on, for the rest of the process.
FreedesktopMarkup& freedesktop_markup() {
  static FreedesktopMarkup* state = [] {
    auto* s = new FreedesktopMarkup;
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_bus_watch_name_on_connection(bus, kFreedesktopName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_appeared,
                                     on_vanished, s, nullptr);
      g_object_unref(bus);
    }
    return s;
  }();
  return *state;
}

bool gtk_server_running() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner",
                                                g_variant_new("(s)", "org.gtk.Notifications"),
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

bool sandboxed() {
  return g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS) || std::getenv("SNAP") != nullptr;
}

NotificationPeer choose_peer() {
  // GIO honours GNOTIFICATION_BACKEND when the named backend is usable, then tries the portal, the
  // org.gtk.Notifications server and the freedesktop server in that order.
  bool portal = env_is("GIO_USE_PORTALS", "1") || sandboxed();
  if (env_is("GNOTIFICATION_BACKEND", "portal") && portal) return NotificationPeer::Portal;
  if (env_is("GNOTIFICATION_BACKEND", "gtk") && gtk_server_running()) return NotificationPeer::Gtk;
  if (env_is("GNOTIFICATION_BACKEND", "freedesktop")) return NotificationPeer::Freedesktop;
  if (portal) return NotificationPeer::Portal;
  if (gtk_server_running()) return NotificationPeer::Gtk;
  return NotificationPeer::Freedesktop;
}

}  // namespace

std::string alert_notification_id(std::int64_t id) { return std::format("notification-{}", id); }

AlertContent alert_notification(const Alert& alert) {
  auto id = static_cast<std::int64_t>(alert.id);
  return AlertContent{alert_notification_id(id), alert.title, alert.body, id, alert.priority};
}

GNotificationPriority notification_priority(api::Priority priority) {
  switch (priority) {
    case api::Priority::very_low: return G_NOTIFICATION_PRIORITY_LOW;
    case api::Priority::moderate:
    case api::Priority::normal: return G_NOTIFICATION_PRIORITY_NORMAL;
    case api::Priority::high: return G_NOTIFICATION_PRIORITY_HIGH;
    case api::Priority::emergency: return G_NOTIFICATION_PRIORITY_URGENT;
  }
  return G_NOTIFICATION_PRIORITY_NORMAL;
}

std::optional<bool> freedesktop_reads_markup() {
  auto& state = freedesktop_markup();
  std::lock_guard lock(state.mutex);
  return state.markup;
}

NotificationPeer notification_peer() {
  // GIO picks its backend once per process, at the first notification; so does this.
  static std::once_flag once;
  static NotificationPeer peer;
  std::call_once(once, [] { peer = choose_peer(); });
  return peer;
}

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

DesktopNotifier::DesktopNotifier(std::string app_id) : app_id_(std::move(app_id)) {
  // The server's answer is then most likely known when the first alert comes.
  freedesktop_markup();
}

bool DesktopNotifier::entry_present() {
  std::string wanted = std::format("{}.desktop", app_id_);
  GList* all = g_app_info_get_all();
  bool found = false;
  for (GList* l = all; l; l = l->next) {
    const char* id = g_app_info_get_id(G_APP_INFO(l->data));
    if (id && wanted == id) found = true;
  }
  g_list_free_full(all, g_object_unref);
  return found;
}

void DesktopNotifier::send(const AlertContent& content) {
  GApplication* app = g_application_get_default();
  if (!app) {
    g_log("nimbet", G_LOG_LEVEL_WARNING, "no application to post an alert through");
    return;
  }
  GNotification* n = g_notification_new(content.title.c_str());
  if (!content.body.empty()) {
    // Until the server answered, its body is taken to be read as markup.
    bool markup = notification_peer() == NotificationPeer::Freedesktop && freedesktop_reads_markup().value_or(true);
    g_notification_set_body(n, markup ? escape_markup(content.body).c_str() : content.body.c_str());
  }
  g_notification_set_priority(n, notification_priority(content.priority));
  g_notification_set_default_action_and_target_value(n, "app.open-notification",
                                                     g_variant_new_int64(content.target));
  g_application_send_notification(app, content.id.c_str(), n);
  g_object_unref(n);
}

void DesktopNotifier::withdraw(const std::string& id) {
  if (GApplication* app = g_application_get_default()) g_application_withdraw_notification(app, id.c_str());
}

}  // namespace nimbet::seams
