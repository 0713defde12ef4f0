// XDG desktop portal requests on the session bus: handle tokens, the request object path known in
// advance, the `Response` subscription made before the method call, the bounded wait for the answer
// and the `Close` of an abandoned request.
#pragma once

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "glib/ref.hpp"
#include "task/completion.hpp"
#include "task/task.hpp"

namespace nimbet::seams {

// An owning reference to a GVariant (floating references are sunk).
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;
inline Variant own_variant(GVariant* v) { return Variant(v ? g_variant_ref_sink(v) : nullptr); }

namespace portal {

inline constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
inline constexpr std::string_view kRequestPathPrefix = "/org/freedesktop/portal/desktop/request/";
// The longest wait for the D-Bus reply of a portal method.
inline constexpr std::chrono::milliseconds kCallTimeout{30000};
// The longest wait for the `Response` of a request.
inline constexpr std::chrono::milliseconds kResponseWait{300000};

// The shared session-bus connection, or the GLib error.
Task<glib::Result<glib::Ref<GDBusConnection>>> session_bus();
// A session-bus connection of the caller's own (not the shared one), or the GLib error. The caller
// closes it when done.
Task<glib::Result<glib::Ref<GDBusConnection>>> own_session_bus();

// The text of a missing connection: with an error "no session bus ({})"; without one (the
// connection has no unique name) "the session bus gave this process no name".
std::string bus_error(const glib::Error* error);

// "{prefix}_{n}" with the counter's value before it is raised by one.
std::string next_token(std::string_view prefix, std::atomic<std::uint64_t>& counter);

// The unique bus name as it appears in request paths: ":1.42" gives "1_42".
std::string mangle_sender(std::string_view unique_name);
// "/org/freedesktop/portal/desktop/request/{mangled sender}/{token}".
std::string request_path(std::string_view unique_name, std::string_view token);

// The options dictionary (a{sv}) holding only `handle_token`; a floating reference.
GVariant* token_option(std::string_view token);
// `handle_token` first, then the caller's entries in order; a floating reference. Takes the
// entries' values (floating references are sunk).
GVariant* options(std::string_view token, std::vector<std::pair<std::string, GVariant*>> entries);

// Calls `method` of `interface` on the portal object, expecting "(o)" within 30 s. `parameters`
// is consumed when floating; `fds` travels with the call when given.
Task<glib::Result<Variant>> call_for_request(GDBusConnection* connection, const char* interface,
                                             const char* method, GVariant* parameters,
                                             GUnixFDList* fds = nullptr);
// The same for methods that answer directly: no reply type check, the caller's time-out.
Task<glib::Result<Variant>> desktop_call(GDBusConnection* connection, const char* interface,
                                         const char* method, GVariant* parameters,
                                         std::chrono::milliseconds timeout);

// A `Response` read: the code (0 success, 1 cancelled by the user, 2 ended otherwise) and the
// results (a{sv}, empty when absent).
struct Answered {
  std::uint32_t code = 0;
  Variant results;
};
struct Malformed {};
struct NoAnswer {};
using Outcome = std::variant<Answered, Malformed, NoAnswer>;

// Reads `Response` parameters (ua{sv}); nullopt when they have another shape.
std::optional<Answered> response_of(GVariant* parameters);

}  // namespace portal

// One portal request in flight: its token, its request object path and its `Response`
// subscription. Dropped without `response`, it only unsubscribes.
class PortalRequest {
 public:
  // Subscribes to `Response` on the request path of `token`; nullopt when the connection has no
  // unique name.
  static std::optional<PortalRequest> subscribe(glib::Ref<GDBusConnection> connection, std::string token);

  // Waits up to `wait` for the first `Response`, then unsubscribes; without one the request is
  // closed and the outcome is no answer.
  static Task<portal::Outcome> response(PortalRequest request, std::chrono::milliseconds wait);

  PortalRequest(PortalRequest&& o) noexcept;
  PortalRequest& operator=(PortalRequest&& o) noexcept;
  ~PortalRequest();

  const std::string& token() const { return token_; }
  const std::string& path() const { return path_; }

 private:
  using Slot = Completion<Variant>;
  PortalRequest() = default;
  void unsubscribe();

  std::string token_;
  std::string path_;
  glib::Ref<GDBusConnection> connection_;
  std::unique_ptr<Slot> slot_;
  guint subscription_ = 0;
};

}  // namespace nimbet::seams
