// Portal requests over GDBus, awaited by tasks on the main context.
#include "seams/portal.hpp"

#include <format>

#include "glib/gio_call.hpp"
#include "seams/main_sleep.hpp"

namespace nimbet::seams {
namespace portal {
namespace {

// The shared path of the portal calls. The task holds its own references to the connection,
// arguments and descriptor list until the reply is in, but `path`, `interface` and `method` are
// borrowed and must stay valid until the call is sent. With a reply type given, a reply of another
// type is an error; null accepts any.
Task<glib::Result<Variant>> call(GDBusConnection* connection, const char* path, const char* interface,
                                 const char* method, GVariant* parameters, const GVariantType* reply,
                                 std::chrono::milliseconds timeout, GUnixFDList* fds) {
  auto conn = glib::Ref<GDBusConnection>::share(connection);
  // Sinks a floating reference now, so that a call never started does not leak it.
  auto params = own_variant(parameters);
  auto fd_list = glib::Ref<GUnixFDList>::share(fds);
  co_return co_await glib::gio_call(
      [&](GCancellable* cancellable, GAsyncReadyCallback cb, gpointer data) {
        g_dbus_connection_call_with_unix_fd_list(
            conn.get(), kBusName, path, interface, method, params.get(), reply, G_DBUS_CALL_FLAGS_NONE,
            static_cast<int>(timeout.count()), fd_list.get(), cancellable, cb, data);
      },
      [&](GAsyncResult* result, GError** error) {
        // The null argument drops file descriptors that come with the reply.
        return Variant(g_dbus_connection_call_with_unix_fd_list_finish(conn.get(), nullptr, result, error));
      });
}

}  // namespace

// Gives the process-wide shared connection, which other users of `g_bus_get` see too;
// `own_session_bus` opens a separate one.
Task<glib::Result<glib::Ref<GDBusConnection>>> session_bus() {
  co_return co_await glib::gio_call(
      [](GCancellable* cancellable, GAsyncReadyCallback cb, gpointer data) {
        g_bus_get(G_BUS_TYPE_SESSION, cancellable, cb, data);
      },
      [](GAsyncResult* result, GError** error) {
        return glib::Ref<GDBusConnection>::adopt(g_bus_get_finish(result, error));
      });
}

// A private connection with a unique name of its own. The address lookup is synchronous; only the
// connecting is awaited.
Task<glib::Result<glib::Ref<GDBusConnection>>> own_session_bus() {
  GError* error = nullptr;
  g_autofree char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) co_return std::unexpected(glib::take_error(error));
  std::string at = address;
  co_return co_await glib::gio_call(
      [&](GCancellable* cancellable, GAsyncReadyCallback cb, gpointer data) {
        // The message-bus flag makes GDBus introduce itself to the bus, which is how the
        // connection gets the unique name that `subscribe` needs.
        g_dbus_connection_new_for_address(
            at.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable, cb, data);
      },
      [](GAsyncResult* result, GError** error) {
        return glib::Ref<GDBusConnection>::adopt(g_dbus_connection_new_for_address_finish(result, error));
      });
}

// Null stands for the other case: a connection exists but has no unique name, as when `subscribe`
// returns none.
std::string bus_error(const glib::Error* error) {
  if (error) return std::format("no session bus ({})", error->message);
  return "the session bus gave this process no name";
}

// The atomic step gives each call on one counter its own number, even from several threads:
// "nimbet_launcher_0", then "nimbet_launcher_1". Distinct tokens keep the request paths of
// parallel requests apart.
std::string next_token(std::string_view prefix, std::atomic<std::uint64_t>& counter) {
  return std::format("{}_{}", prefix, counter.fetch_add(1));
}

// Turns a bus name into one object path element, where ":" and "." are not allowed: ":1.42"
// becomes "1_42".
std::string mangle_sender(std::string_view unique_name) {
  while (unique_name.starts_with(':')) unique_name.remove_prefix(1);
  std::string out(unique_name);
  for (char& c : out) {
    if (c == '.') c = '_';
  }
  return out;
}

// Must match the path the portal itself builds from the sender and "handle_token", or the
// `Response` is never seen. For ":1.42" and "nimbet_launcher_0" it ends in
// "1_42/nimbet_launcher_0".
std::string request_path(std::string_view unique_name, std::string_view token) {
  return std::format("{}{}/{}", kRequestPathPrefix, mangle_sender(unique_name), token);
}

GVariant* token_option(std::string_view token) { return options(token, {}); }

// The result is floating, so the message it is put into takes it over, and floating entry values
// are taken over by the builder in the same way. `entries` must not contain "handle_token", which
// is added here.
GVariant* options(std::string_view token, std::vector<std::pair<std::string, GVariant*>> entries) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  std::string t(token);
  g_variant_builder_add(&builder, "{sv}", "handle_token", g_variant_new_string(t.c_str()));
  for (auto& [key, value] : entries) g_variant_builder_add(&builder, "{sv}", key.c_str(), value);
  return g_variant_builder_end(&builder);
}

// Success means only that the portal accepted the request and returned its handle. The user's
// answer comes later, through `PortalRequest::response`.
Task<glib::Result<Variant>> call_for_request(GDBusConnection* connection, const char* interface,
                                             const char* method, GVariant* parameters, GUnixFDList* fds) {
  return call(connection, kObjectPath, interface, method, parameters, G_VARIANT_TYPE("(o)"), kCallTimeout,
              fds);
}

Task<glib::Result<Variant>> desktop_call(GDBusConnection* connection, const char* interface,
                                         const char* method, GVariant* parameters,
                                         std::chrono::milliseconds timeout) {
  return call(connection, kObjectPath, interface, method, parameters, nullptr, timeout, nullptr);
}

// Accepts a code alone or a code with a dictionary: (0, {"token": ...}) gives code 0 with its
// results, while a string in place of the code, or a third value, gives none. The types are
// checked first because the typed getters must not be used on another type.
std::optional<Answered> response_of(GVariant* parameters) {
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_TUPLE) ||
      g_variant_n_children(parameters) < 1 || g_variant_n_children(parameters) > 2) {
    return std::nullopt;
  }
  Variant code(g_variant_get_child_value(parameters, 0));
  if (!g_variant_is_of_type(code.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  Answered answer{g_variant_get_uint32(code.get()), {}};
  if (g_variant_n_children(parameters) == 2) {
    Variant results(g_variant_get_child_value(parameters, 1));
    if (!g_variant_is_of_type(results.get(), G_VARIANT_TYPE_VARDICT)) return std::nullopt;
    answer.results = std::move(results);
  } else {
    // An empty dictionary instead of null, so that callers can look up keys without a check.
    answer.results = own_variant(g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
  }
  return answer;
}

}  // namespace portal

// Has to run before the portal call it belongs to. None means the connection has no unique name,
// without which the path cannot be built.
std::optional<PortalRequest> PortalRequest::subscribe(glib::Ref<GDBusConnection> connection,
                                                      std::string token) {
  const char* unique = g_dbus_connection_get_unique_name(connection.get());
  if (!unique) return std::nullopt;
  PortalRequest request;
  request.path_ = portal::request_path(unique, token);
  request.token_ = std::move(token);
  // On the heap, so the slot keeps its address when the request is moved.
  request.slot_ = std::make_unique<Slot>();
  // Owned by the subscription: the destroy callback below deletes it once GDBus has let go of the
  // subscription, so it outlives any signal still being delivered.
  auto* completer = new Completer<Variant>(request.slot_->completer());
  request.subscription_ = g_dbus_connection_signal_subscribe(
      connection.get(), portal::kBusName, portal::kRequestInterface, "Response", request.path_.c_str(),
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
          gpointer data) {
        // Only the first Response counts: the slot takes one value.
        static_cast<Completer<Variant>*>(data)->complete(own_variant(parameters));
      },
      completer, +[](gpointer data) { delete static_cast<Completer<Variant>*>(data); });
  // Moved last, since the calls above still use `connection`.
  request.connection_ = std::move(connection);
  return request;
}

// The source's id becomes 0, so its destructor does not end the subscription that now belongs to
// this object.
PortalRequest::PortalRequest(PortalRequest&& o) noexcept
    : token_(std::move(o.token_)),
      path_(std::move(o.path_)),
      connection_(std::move(o.connection_)),
      slot_(std::move(o.slot_)),
      subscription_(std::exchange(o.subscription_, 0)) {}

PortalRequest& PortalRequest::operator=(PortalRequest&& o) noexcept {
  if (this != &o) {
    // The old subscription must end while `connection_` is still the connection it was made on.
    unsubscribe();
    token_ = std::move(o.token_);
    path_ = std::move(o.path_);
    connection_ = std::move(o.connection_);
    slot_ = std::move(o.slot_);
    subscription_ = std::exchange(o.subscription_, 0);
  }
  return *this;
}

PortalRequest::~PortalRequest() { unsubscribe(); }

void PortalRequest::unsubscribe() {
  if (subscription_ && connection_) g_dbus_connection_signal_unsubscribe(connection_.get(), subscription_);
  // Makes a second call do nothing: `response` unsubscribes early and the destructor calls this
  // again.
  subscription_ = 0;
}

// Waits for whichever comes first, the signal or the time-out. The request is taken by value so
// that the task owns it and the subscription lasts through the wait; dropping the task ends both.
Task<portal::Outcome> PortalRequest::response(PortalRequest request, std::chrono::milliseconds wait) {
  // The time-out drops the slot's sender side by delivering nothing: a null variant.
  auto timeout = attach_timeout(wait, [c = request.slot_->completer()] { c.complete(Variant()); });
  Variant parameters = co_await *request.slot_;
  // Removed as soon as the wait is over, so the timer does not linger while `Close` is awaited.
  timeout.reset();
  request.unsubscribe();
  // A variant that is present came from the signal, so the request is finished and needs no
  // `Close`, even when the answer is malformed.
  if (parameters) {
    auto answer = portal::response_of(parameters.get());
    if (!answer) co_return portal::Malformed{};
    co_return std::move(*answer);
  }
  // After a time-out the request may still be open on the desktop, so the portal is asked to end
  // it. This can add up to `kCallTimeout` to the wait. A failure is only logged, and the outcome
  // is `NoAnswer` either way.
  auto closed =
      co_await portal::call(request.connection_.get(), request.path_.c_str(), portal::kRequestInterface,
                            "Close", nullptr, nullptr, portal::kCallTimeout, nullptr);
  if (!closed) {
    g_log("nimbet", G_LOG_LEVEL_MESSAGE, "an abandoned portal request would not close (%s)",
          closed.error().message.c_str());
  }
  co_return portal::NoAnswer{};
}

}  // namespace nimbet::seams
