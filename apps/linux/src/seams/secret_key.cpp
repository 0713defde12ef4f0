// Retrieving the application secret: a connection of its own registered as this application, pipe,
// `RetrieveSecret`, `Response`, then a bounded read of the pipe that never blocks the main loop.
#include "seams/secret_key.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <format>

#include "build_config.h"
#include "seams/main_sleep.hpp"

namespace nimbet::seams {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(std::exchange(fd_, -1));
  }

 private:
  int fd_;
};

// The bytes of one read, wiped when done with.
struct Piece {
  std::uint8_t bytes[SecretPortalKey::kReadPiece];
  ~Piece() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// Closes the connection of one retrieval when the retrieval ends, however it ends.
struct Closing {
  GDBusConnection* connection;
  ~Closing() { g_dbus_connection_close(connection, nullptr, nullptr, nullptr); }
};

// Whether a failed call says that nobody answers for the portal's name.
bool out_of_reach(const glib::Error& e) {
  if (e.domain == G_DBUS_ERROR) {
    switch (e.code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        return true;
      default:
        return false;
    }
  }
  return e.domain == G_IO_ERROR && (e.code == G_IO_ERROR_TIMED_OUT || e.code == G_IO_ERROR_CLOSED);
}

KeyOutcome refused_call(const glib::Error& e) {
  return KeyOutcome::unreachable(std::format("the secret portal refused the call ({})", e.message),
                                 "call refused");
}

}  // namespace

Task<KeyOutcome> SecretPortalKey::retrieve() {
  auto bus = co_await portal::own_session_bus();
  if (!bus) co_return KeyOutcome::unreachable(portal::bus_error(&bus.error()), "no session bus");
  glib::Ref<GDBusConnection> connection = std::move(*bus);
  Closing closing{connection.get()};

  // This application's id, as the first portal call of the connection. A portal without the
  // registry, an id it has no desktop entry for, or a sandboxed caller (whose id the sandbox tells)
  // turns it down, and the retrieval goes on under whatever id the portal then sees; a portal that
  // is not there or does not answer is not asked again.
  auto registered = co_await portal::desktop_call(
      connection.get(), "org.freedesktop.host.portal.Registry", "Register",
      g_variant_new("(s@a{sv})", NIMBET_APP_ID, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
      portal::kCallTimeout);
  if (!registered && out_of_reach(registered.error())) co_return refused_call(registered.error());

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    co_return KeyOutcome::failure(std::format("no pipe for the secret ({})", g_strerror(errno)), "no pipe");
  }
  Fd read_end(ends[0]), write_end(ends[1]);
  int flags = fcntl(read_end.get(), F_GETFL);
  if (flags < 0 || fcntl(read_end.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    co_return KeyOutcome::failure(std::format("no pipe for the secret ({})", g_strerror(errno)), "no pipe");
  }

  auto fds = glib::Ref<GUnixFDList>::adopt(g_unix_fd_list_new());
  GError* error = nullptr;
  int handle = g_unix_fd_list_append(fds.get(), write_end.get(), &error);
  if (handle < 0) {
    auto e = glib::take_error(error);
    co_return KeyOutcome::failure(std::format("the fd could not be sent ({})", e.message), "fd not sent");
  }
  // Only the portal keeps a write end, so its end of writing is the end of data here.
  write_end.reset();

  auto request = PortalRequest::subscribe(connection, portal::next_token(kTokenPrefix, counter_));
  if (!request) co_return KeyOutcome::failure(portal::bus_error(nullptr), "unnamed sender");

  auto parameters = g_variant_new("(h@a{sv})", handle, portal::token_option(request->token()));
  auto called = co_await portal::call_for_request(connection.get(), "org.freedesktop.portal.Secret",
                                                  "RetrieveSecret", parameters, fds.get());
  // The list holds a duplicate of the write end: drop it, or the pipe never ends.
  fds = {};
  if (!called) co_return refused_call(called.error());

  auto outcome = co_await PortalRequest::response(std::move(*request), response_wait_);
  auto* answer = std::get_if<portal::Answered>(&outcome);
  if (!answer) co_return KeyOutcome::no_answer();
  if (answer->code != 0) co_return KeyOutcome::refused();

  SecretBytes secret;
  Piece piece;
  bool ended = false;
  for (int attempt = 0; attempt < kReadAttempts && !ended; ++attempt) {
    ssize_t n = read(read_end.get(), piece.bytes, sizeof piece.bytes);
    if (n > 0) {
      secret.append({piece.bytes, static_cast<std::size_t>(n)});
    } else if (n == 0) {
      ended = true;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      co_await main_sleep(kReadPause);
    } else if (errno != EINTR) {
      co_return KeyOutcome::failure(std::format("the secret could not be read ({})", g_strerror(errno)),
                                    "pipe unreadable");
    }
  }
  if (!ended) co_return KeyOutcome::no_answer();
  if (secret.size() < kShortest) {
    g_log("nimbet", G_LOG_LEVEL_WARNING, "the secret portal handed over too little to be a key");
    co_return KeyOutcome::failure("the secret portal handed over no usable key", "unusable key");
  }
  co_return KeyOutcome::of_secret(std::move(secret));
}

}  // namespace nimbet::seams
