/*
 * Plays the Secret portal on a bus connection of its own, inside the test process. A
 * RetrieveSecret call enters at on_call, and handle takes the next script, records the call, then
 * refuses it or sends the reply and the Response signals, and starts the timers that write the
 * secret. Calls and timers are served by the main loop, so a test must keep that loop running
 * while it waits for an answer. Pipes, timers and request objects are held in lists until they
 * finish or reset clears them.
 */
#include "fake_secret_portal.hpp"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "seams/portal.hpp"

namespace nimbet::testing {
namespace {

constexpr const char* kSecretXml =
    "<node><interface name='org.freedesktop.portal.Secret'>"
    "<method name='RetrieveSecret'><arg type='h' name='fd' direction='in'/>"
    "<arg type='a{sv}' name='options' direction='in'/><arg type='o' name='handle' direction='out'/></method>"
    "<property name='version' type='u' access='read'/>"
    "</interface></node>";
constexpr const char* kRequestXml =
    "<node><interface name='org.freedesktop.portal.Request'><method name='Close'/>"
    "<signal name='Response'><arg type='u' name='response'/><arg type='a{sv}' name='results'/></signal>"
    "</interface></node>";

// The extra reference keeps the interface alive after its node is freed. The caller drops it once
// the object is registered.
GDBusInterfaceInfo* interface_of(const char* xml) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  GDBusInterfaceInfo* info = g_dbus_interface_info_ref(node->interfaces[0]);
  g_dbus_node_info_unref(node);
  return info;
}

}  // namespace

FakeSecretPortal::FakeSecretPortal() {
  GError* error = nullptr;
  connection_ = g_dbus_connection_new_for_address_sync(
      g_getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection_) {
    std::fprintf(stderr, "fake portal: no bus: %s\n", error->message);
    std::abort();
  }
  GDBusInterfaceInfo* info = interface_of(kSecretXml);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  // Registered before the name is requested, so no caller can find the name owned but the object
  // absent.
  object_ = g_dbus_connection_register_object(connection_, seams::portal::kObjectPath, info, &vtable, this,
                                              nullptr, &error);
  g_dbus_interface_info_unref(info);
  GVariant* owned = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", seams::portal::kBusName, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
  guint32 reply = 0;
  if (owned) g_variant_get(owned, "(u)", &reply);
  // Reply 1 means this connection is now the primary owner. If another process holds the name, the
  // no-queue flag brings a different code, and the tests would be talking to the wrong portal.
  if (!owned || reply != 1) {
    std::fprintf(stderr, "fake portal: could not own the portal name\n");
    std::abort();
  }
  g_variant_unref(owned);
}

FakeSecretPortal::~FakeSecretPortal() {
  // Needs the connection still open, because it unregisters the request objects on it.
  reset();
  g_dbus_connection_unregister_object(connection_, object_);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

void FakeSecretPortal::script(std::vector<SecretScript> scripts) {
  scripts_.assign(scripts.begin(), scripts.end());
  // With scripts A and B, three calls get A, B and B. An empty list leaves the repeated script as
  // it was; reset brings back the default one.
  if (!scripts_.empty()) last_ = scripts_.back();
}

void FakeSecretPortal::reset() {
  // Timers go first, so no pending step can write to a descriptor closed below. Removing a timer
  // also frees its Step.
  for (guint t : timers_) g_source_remove(t);
  timers_.clear();
  for (int fd : open_fds_) close(fd);
  open_fds_.clear();
  for (guint o : request_objects_) g_dbus_connection_unregister_object(connection_, o);
  request_objects_.clear();
  calls_.clear();
  closed_.clear();
  writes_pending_ = 0;
  scripts_.clear();
  last_ = SecretScript{};
}

void FakeSecretPortal::on_call(GDBusConnection*, const char* sender, const char*, const char*,
                               const char* method, GVariant* params, GDBusMethodInvocation* invocation,
                               gpointer self) {
  if (std::string_view(method) != "RetrieveSecret") {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               method);
    return;
  }
  static_cast<FakeSecretPortal*>(self)->handle(sender, params, invocation);
}

void FakeSecretPortal::handle(const char* sender, GVariant* params, GDBusMethodInvocation* invocation) {
  SecretScript s = last_;
  if (!scripts_.empty()) {
    s = scripts_.front();
    scripts_.pop_front();
  }
  gint32 handle = -1;
  GVariant* options = nullptr;
  g_variant_get(params, "(h@a{sv})", &handle, &options);
  // The token is borrowed from the options, so it is copied and built into the path before they
  // are released. A call without one is recorded with an empty token.
  const char* token = "";
  g_variant_lookup(options, "handle_token", "&s", &token);
  calls_.push_back({sender, token});
  std::string path = seams::portal::request_path(sender, token);
  g_variant_unref(options);

  GUnixFDList* fds = g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(invocation));
  // The list returns a duplicate that this object must close. It is held even when the call is
  // refused or gets no success answer, so the reader sees no end of file from it before reset.
  int fd = fds ? g_unix_fd_list_get(fds, handle, nullptr) : -1;
  if (fd >= 0) open_fds_.push_back(fd);

  if (s.refuse_call) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotAllowed",
                                               "no secret for you");
    return;
  }
  // Exported before any answer goes out, so a caller that reacts at once with Close finds the
  // object.
  if (s.serve_close) export_request(path);
  if (s.respond_before_reply) respond(sender, path, s);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
  if (!s.respond_before_reply) respond(sender, path, s);
  // Only the first code decides: responses {0, 1} still deliver the secret, while {1, 0} or none
  // write nothing.
  bool answered_yes = !s.malformed && !s.responses.empty() && s.responses.front() == 0;
  if (answered_yes && fd >= 0) write_pieces(fd, s);
}

void FakeSecretPortal::respond(const std::string& sender, const std::string& path, const SecretScript& s) {
  for (std::uint32_t code : s.responses) {
    GVariant* body = s.malformed ? g_variant_new("(s)", "odd")
                                 : g_variant_new("(u@a{sv})", code,
                                                 g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
    // Addressed to the caller alone, not broadcast. The signal takes over the floating body.
    g_dbus_connection_emit_signal(connection_, sender.c_str(), path.c_str(), seams::portal::kRequestInterface,
                                  "Response", body, nullptr);
  }
}

void FakeSecretPortal::write_pieces(int fd, const SecretScript& s) {
  struct Step {
    FakeSecretPortal* self;
    int fd;
    std::string piece;
    bool close_after;
  };
  // An empty list of pieces still runs one step, which writes nothing but can close the pipe, so
  // the reader gets an empty secret.
  for (std::size_t i = 0; i < s.pieces.size() || (i == 0 && s.pieces.empty()); ++i) {
    bool last = i + 1 >= s.pieces.size();
    auto* step = new Step{this, fd, s.pieces.empty() ? "" : s.pieces[i], last && s.close_pipe};
    ++writes_pending_;
    // Each piece goes out a gap later than the one before, on a later turn of the main loop.
    guint delay = static_cast<guint>(s.gap.count() * static_cast<long>(i + (s.gap.count() > 0 ? 1 : 0)));
    guint id = g_timeout_add_full(
        G_PRIORITY_DEFAULT, delay,
        +[](gpointer data) -> gboolean {
          auto* st = static_cast<Step*>(data);
          if (!st->piece.empty() && write(st->fd, st->piece.data(), st->piece.size()) < 0) std::abort();
          if (st->close_after) {
            auto& fds = st->self->open_fds_;
            // Forgotten before it is closed, or reset would close the same number again, perhaps
            // by then another file.
            fds.erase(std::remove(fds.begin(), fds.end(), st->fd), fds.end());
            close(st->fd);
          }
          --st->self->writes_pending_;
          auto& timers = st->self->timers_;
          // The source ends with this return, so its id must leave the list that reset removes
          // from.
          timers.erase(std::remove(timers.begin(), timers.end(), g_source_get_id(g_main_current_source())),
                       timers.end());
          return G_SOURCE_REMOVE;
        },
        step, +[](gpointer data) { delete static_cast<Step*>(data); });
    timers_.push_back(id);
  }
}

void FakeSecretPortal::export_request(const std::string& path) {
  GDBusInterfaceInfo* info = interface_of(kRequestXml);
  static const GDBusInterfaceVTable vtable = {
      +[](GDBusConnection*, const char*, const char* object_path, const char*, const char*, GVariant*,
          GDBusMethodInvocation* invocation, gpointer self) {
        static_cast<FakeSecretPortal*>(self)->closed_.push_back(object_path);
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      nullptr,
      nullptr,
      {}};
  guint id =
      g_dbus_connection_register_object(connection_, path.c_str(), info, &vtable, this, nullptr, nullptr);
  g_dbus_interface_info_unref(info);
  // Zero means registration failed, as when the same path is already exported; there is then
  // nothing to unregister later.
  if (id) request_objects_.push_back(id);
}

}  // namespace nimbet::testing
