// The WebSocket connector and socket: Boost.Beast over the shared run time.
//
// A connection lives on one strand of the run time, where its reader and writer coroutines run.
// Commands (send, close) reach the writer through a bounded queue on that strand; received messages
// and the error that ends the connection reach the core through a bounded event queue that the
// core's receive drains in its own task.
#include <algorithm>
#include <cctype>
#include <deque>
#include <format>
#include <functional>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associator.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "header_rules.hpp"
#include "runtime.hpp"
#include "runtime_ws.hpp"
#include "task/waker.hpp"
#include "tls_config.hpp"

namespace nimbet::transport {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t command_capacity = 8;
constexpr std::size_t event_capacity = 32;

// --- The byte stream under the WebSocket: TLS or plain TCP, and a watch for the close frame.

template <class Handler>
struct CountingHandler;

template <class Handler>
struct CauseKeepingHandler;

class LinkStream {
 public:
  using executor_type = asio::any_io_executor;
  using next_layer_type = ssl::stream<tcp::socket>;

  LinkStream(const executor_type& ex, ssl::context& ctx, bool tls) : stream_(ex, ctx), tls_(tls) {}

  executor_type get_executor() noexcept { return stream_.get_executor(); }
  next_layer_type& next_layer() { return stream_; }
  tcp::socket& socket() { return stream_.next_layer(); }
  bool tls() const { return tls_; }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    if (tls_) {
      stream_.async_read_some(buffers, std::forward<Handler>(handler));
    } else {
      socket().async_read_some(buffers, std::forward<Handler>(handler));
    }
  }

  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    if (watching_ && !close_written_ && close_remaining_ == 0) {
      // The close frame is written in a write of its own; a client frame is masked and a control
      // frame carries at most 125 bytes.
      auto first = asio::buffer_sequence_begin(buffers);
      if (first != asio::buffer_sequence_end(buffers)) {
        asio::const_buffer b = *first;
        auto* p = static_cast<const unsigned char*>(b.data());
        if (b.size() >= 2 && p[0] == 0x88) close_remaining_ = 2 + ((p[1] & 0x80) ? 4 : 0) + (p[1] & 0x7f);
      }
    }
    using H = std::decay_t<Handler>;
    CountingHandler<H> counting{std::forward<Handler>(handler), this};
    if (tls_) {
      stream_.async_write_some(buffers, std::move(counting));
    } else {
      socket().async_write_some(buffers, std::move(counting));
    }
  }

  // From now on, `on_written` runs once a whole close frame has been written.
  void watch_close(std::function<void()> on_written) {
    watching_ = true;
    on_close_written_ = std::move(on_written);
  }
  bool close_written() const { return close_written_; }

  void written(std::size_t n) {
    if (close_remaining_ == 0) return;
    close_remaining_ -= std::min(n, close_remaining_);
    if (close_remaining_ == 0) {
      close_written_ = true;
      if (on_close_written_) on_close_written_();
    }
  }

 private:
  next_layer_type stream_;
  bool tls_;
  bool watching_ = false;
  bool close_written_ = false;
  std::size_t close_remaining_ = 0;
  std::function<void()> on_close_written_;
};

template <class Handler>
struct CountingHandler {
  Handler inner;
  LinkStream* stream;
  void operator()(const error_code& ec, std::size_t n) {
    if (!ec) stream->written(n);
    std::move(inner)(ec, n);
  }
};

// How the stream under the connection ended is never the news: Beast tears it down only after the
// cause (a close frame, a message over the limit, text that is not UTF-8), and a teardown's own error
// would take the cause's place, such as the TLS layer's "application data after close notify" from a
// peer that keeps sending. The teardown's result is dropped, so that the cause is reported.
template <class Handler>
struct CauseKeepingHandler {
  Handler inner;
  void operator()(const error_code&) { std::move(inner)(error_code{}); }
};

// Beast finds this by argument-dependent lookup when it ends a connection.
template <class TeardownHandler>
void async_teardown(beast::role_type role, LinkStream& s, TeardownHandler&& handler) {
  using H = std::decay_t<TeardownHandler>;
  CauseKeepingHandler<H> keeping{std::forward<TeardownHandler>(handler)};
  if (s.tls()) {
    beast::async_teardown(role, s.next_layer(), std::move(keeping));
  } else {
    websocket::async_teardown(role, s.socket(), std::move(keeping));
  }
}

}  // namespace

}  // namespace nimbet::transport

// The wrappers keep the executor, allocator and cancellation slot of the handler they wrap.
namespace boost::asio {
template <template <class, class> class Associator, class Handler, class DefaultCandidate>
struct associator<Associator, nimbet::transport::CountingHandler<Handler>, DefaultCandidate>
    : Associator<Handler, DefaultCandidate> {
  static typename Associator<Handler, DefaultCandidate>::type get(
      const nimbet::transport::CountingHandler<Handler>& h) noexcept {
    return Associator<Handler, DefaultCandidate>::get(h.inner);
  }
  static auto get(const nimbet::transport::CountingHandler<Handler>& h, const DefaultCandidate& c) noexcept
      -> decltype(Associator<Handler, DefaultCandidate>::get(h.inner, c)) {
    return Associator<Handler, DefaultCandidate>::get(h.inner, c);
  }
};
template <template <class, class> class Associator, class Handler, class DefaultCandidate>
struct associator<Associator, nimbet::transport::CauseKeepingHandler<Handler>, DefaultCandidate>
    : Associator<Handler, DefaultCandidate> {
  static typename Associator<Handler, DefaultCandidate>::type get(
      const nimbet::transport::CauseKeepingHandler<Handler>& h) noexcept {
    return Associator<Handler, DefaultCandidate>::get(h.inner);
  }
  static auto get(const nimbet::transport::CauseKeepingHandler<Handler>& h,
                  const DefaultCandidate& c) noexcept
      -> decltype(Associator<Handler, DefaultCandidate>::get(h.inner, c)) {
    return Associator<Handler, DefaultCandidate>::get(h.inner, c);
  }
};
}  // namespace boost::asio

namespace nimbet::transport {

namespace detail {

struct WsShared {
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<ssl::context> tls;
  WsLimits limits;
};

namespace {

// A wake-up on the connection's strand: `wait` returns after the next `notify` (or a cancellation),
// and the waiter tests its condition again.
class Cond {
 public:
  explicit Cond(const Strand& s) : timer_(s, asio::steady_timer::time_point::max()) {}
  asio::awaitable<void> wait() { (void)co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable)); }
  void notify() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

// A one-shot reply on the strand.
struct Reply {
  explicit Reply(const Strand& s) : cond(s) {}
  std::optional<WsResult<void>> value;
  bool dropped = false;
  Cond cond;
};

// The writer's end of a reply: destroyed unanswered, it tells the waiting side so.
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<Reply> r) : r_(std::move(r)) {}
  ReplySender(ReplySender&& o) noexcept : r_(std::move(o.r_)) {}
  ReplySender& operator=(ReplySender&&) = delete;
  ~ReplySender() {
    if (r_ && !r_->value) {
      r_->dropped = true;
      r_->cond.notify();
    }
  }
  void send(WsResult<void> v) {
    if (!r_) return;
    r_->value = std::move(v);
    r_->cond.notify();
    r_.reset();
  }

 private:
  std::shared_ptr<Reply> r_;
};

struct WsCommand {
  enum class Kind { Send, Close } kind;
  WsMessage message;
  std::uint16_t code = 0;
  std::string reason{};
  ReplySender reply;
};

}  // namespace

// Everything of one connection. The stream, the command queue and the flags belong to the strand;
// the event queue is shared with the core under its mutex.
struct ConnState : std::enable_shared_from_this<ConnState> {
  ConnState(Strand s, std::shared_ptr<ssl::context> ctx, bool tls)
      : strand(s),
        tls_context(std::move(ctx)),
        ws(asio::any_io_executor(s), *tls_context, tls),
        command_ready(s),
        command_room(s),
        event_room(s),
        writer_wake(s) {}

  tcp::socket& socket() { return ws.next_layer().socket(); }

  // Ends the connection at once (on the strand): the socket closes without a close frame, and the
  // reader and the writer end at their next step.
  void abort() {
    if (aborted) return;
    aborted = true;
    error_code ec;
    socket().close(ec);
    command_ready.notify();
    command_room.notify();
    event_room.notify();
    writer_wake.notify();
  }
  void post_abort() {
    asio::post(strand, [self = shared_from_this()] { self->abort(); });
  }

  Strand strand;
  std::shared_ptr<ssl::context> tls_context;
  websocket::stream<LinkStream> ws;
  bool aborted = false;

  std::deque<WsCommand> commands;
  bool commands_closed = false;
  Cond command_ready;
  Cond command_room;

  std::mutex events_mutex;
  std::deque<WsResult<WsMessage>> events;
  bool events_closed = false;  // the reader ended
  bool receiver_gone = false;
  Waker event_waker;  // the core's receive
  Cond event_room;    // the reader waiting for room

  Cond writer_wake;
  bool close_done = false;
  error_code close_error;
};

namespace {

// Serialises the receives of one connection in arrival order.
class AsyncTurn {
 public:
  struct Ticket {
    bool granted = false;
    Waker waker;
  };

  std::mutex mutex;
  bool held = false;
  std::deque<std::shared_ptr<Ticket>> queue;

  void release() {
    std::shared_ptr<Ticket> next;
    {
      std::lock_guard lock(mutex);
      if (queue.empty()) {
        held = false;
        return;
      }
      next = std::move(queue.front());
      queue.pop_front();
      next->granted = true;
    }
    next->waker.wake();
  }
};

class TurnGuard {
 public:
  explicit TurnGuard(std::shared_ptr<AsyncTurn> t) : turn_(std::move(t)) {}
  TurnGuard(TurnGuard&& o) noexcept : turn_(std::move(o.turn_)) {}
  TurnGuard& operator=(TurnGuard&&) = delete;
  ~TurnGuard() {
    if (turn_) turn_->release();
  }

 private:
  std::shared_ptr<AsyncTurn> turn_;
};

// A waiting ticket whose frame is destroyed gives up its place, or passes on a turn it was granted.
struct TicketWait {
  std::shared_ptr<AsyncTurn> turn;
  std::shared_ptr<AsyncTurn::Ticket> ticket;
  bool taken = false;
  ~TicketWait() {
    if (taken) return;
    bool granted;
    {
      std::lock_guard lock(turn->mutex);
      granted = ticket->granted;
      if (!granted) std::erase(turn->queue, ticket);
    }
    if (granted) turn->release();
  }
};

Task<TurnGuard> acquire_turn(std::shared_ptr<AsyncTurn> turn) {
  auto ticket = std::make_shared<AsyncTurn::Ticket>();
  bool free;
  {
    std::lock_guard lock(turn->mutex);
    free = !turn->held;
    if (free) {
      turn->held = true;
    } else {
      turn->queue.push_back(ticket);
    }
  }
  if (free) co_return TurnGuard(turn);
  TicketWait wait{turn, ticket};
  co_await wait_until(
      [&] {
        std::lock_guard lock(turn->mutex);
        return ticket->granted;
      },
      ticket->waker);
  wait.taken = true;
  co_return TurnGuard(turn);
}

}  // namespace

struct EventReceiver {
  explicit EventReceiver(std::shared_ptr<ConnState> s)
      : state(std::move(s)), turn(std::make_shared<AsyncTurn>()) {}
  EventReceiver(const EventReceiver&) = delete;
  EventReceiver& operator=(const EventReceiver&) = delete;
  ~EventReceiver() {
    {
      std::lock_guard lock(state->events_mutex);
      state->receiver_gone = true;
    }
    asio::post(state->strand, [s = state] { s->event_room.notify(); });
  }
  std::shared_ptr<ConnState> state;
  std::shared_ptr<AsyncTurn> turn;
};

// The connection as the socket's slot holds it. Dropping it aborts the reader and the writer and
// closes the command queue; it sends no close frame.
class WsConnection {
 public:
  explicit WsConnection(std::shared_ptr<ConnState> s)
      : state(std::move(s)), receiver(std::make_shared<EventReceiver>(state)) {}
  WsConnection(const WsConnection&) = delete;
  WsConnection& operator=(const WsConnection&) = delete;
  ~WsConnection() { state->post_abort(); }

  std::shared_ptr<ConnState> state;
  std::shared_ptr<EventReceiver> receiver;
};

namespace {

// The WebSocket client's errors as the core sees them.
WsError socket_error(const error_code& ec) {
  if (ec == websocket::error::closed || ec == asio::error::operation_aborted) {
    return WsError::closed(1006, "connection closed");
  }
  return WsError::other(ec.message());
}

// --- writer and reader

struct WriterExit {
  std::shared_ptr<ConnState> st;
  ~WriterExit() {
    st->commands_closed = true;
    auto left = std::move(st->commands);
    st->commands.clear();
    left.clear();  // their replies tell the senders that nothing was sent
    st->command_room.notify();
  }
};

asio::awaitable<void> writer_task(std::shared_ptr<ConnState> st) {
  WriterExit exit{st};
  for (;;) {
    while (st->commands.empty() && !st->aborted) co_await st->command_ready.wait();
    if (st->aborted) co_return;
    WsCommand cmd = std::move(st->commands.front());
    st->commands.pop_front();
    st->command_room.notify();

    if (cmd.kind == WsCommand::Kind::Send) {
      st->ws.text(cmd.message.kind == WsMessage::Kind::Text);
      auto [ec, n] =
          co_await st->ws.async_write(asio::buffer(cmd.message.data), asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (st->aborted) co_return;
      cmd.reply.send(ec ? WsResult<void>(std::unexpected(socket_error(ec))) : WsResult<void>());
      continue;
    }

    // Close: done once the close frame has been written; the closing handshake that Beast goes on
    // with is cut short when the connection is dropped.
    if (cmd.reason.size() > 123) {
      cmd.reply.send(std::unexpected(WsError::other("close reason longer than 123 bytes")));
      co_return;
    }
    websocket::close_reason reason(cmd.code);
    reason.reason = cmd.reason;
    ConnState* raw = st.get();
    st->ws.next_layer().watch_close([raw] { raw->writer_wake.notify(); });
    st->ws.async_close(reason, [st](const error_code& ec) {
      st->close_done = true;
      st->close_error = ec;
      st->writer_wake.notify();
    });
    while (!st->ws.next_layer().close_written() && !st->close_done && !st->aborted)
      co_await st->writer_wake.wait();
    if (st->aborted) co_return;
    if (st->ws.next_layer().close_written() || !st->close_error) {
      cmd.reply.send({});
    } else {
      cmd.reply.send(std::unexpected(socket_error(st->close_error)));
    }
    co_return;
  }
}

struct ReaderExit {
  std::shared_ptr<ConnState> st;
  ~ReaderExit() {
    {
      std::lock_guard lock(st->events_mutex);
      st->events_closed = true;
    }
    st->event_waker.wake();
  }
};

asio::awaitable<void> reader_task(std::shared_ptr<ConnState> st) {
  ReaderExit exit{st};
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await st->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (st->aborted) co_return;
    WsResult<WsMessage> event;
    bool last = true;
    if (!ec) {
      std::string data = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      event = st->ws.got_text() ? WsMessage::text(std::move(data)) : WsMessage::binary(std::move(data));
      last = false;
    } else if (ec == websocket::error::closed) {
      const websocket::close_reason& r = st->ws.reason();
      if (r.code == websocket::close_code::none) {
        event = std::unexpected(WsError::closed(1005, ""));
      } else {
        event = std::unexpected(WsError::closed(r.code, std::string(r.reason.data(), r.reason.size())));
      }
    } else if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
      event = std::unexpected(WsError::closed(1006, "connection dropped"));
    } else {
      event = std::unexpected(socket_error(ec));
    }
    // Back-pressure: with a full queue the reader stops reading until the core receives.
    for (;;) {
      bool queued = false;
      {
        std::lock_guard lock(st->events_mutex);
        if (st->receiver_gone) co_return;
        if (st->events.size() < event_capacity) {
          st->events.push_back(std::move(event));
          queued = true;
        }
      }
      if (queued) break;
      co_await st->event_room.wait();
      if (st->aborted) co_return;
    }
    st->event_waker.wake();
    if (last) co_return;
  }
}

// --- opening

struct WsTarget {
  bool tls = true;
  std::string host;  // without brackets, for resolving and verifying
  std::string port;
  std::string host_header;  // as the address gave it, with the port when one was given
  std::string resource;     // path and query
};

std::expected<WsTarget, std::string> parse_address(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::unexpected(std::string("out of memory"));
  struct Cleanup {
    CURLU* u;
    ~Cleanup() { curl_url_cleanup(u); }
  } cleanup{u};
  if (CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
      rc != CURLUE_OK) {
    return std::unexpected(std::format("invalid address: {}", curl_url_strerror(rc)));
  }
  auto part = [&](CURLUPart p) -> std::optional<std::string> {
    char* v = nullptr;
    if (curl_url_get(u, p, &v, 0) != CURLUE_OK || !v) return std::nullopt;
    std::string out(v);
    curl_free(v);
    return out;
  };
  WsTarget t;
  // The URL parser would take "wss:///x" for the host "x".
  if (auto sep = url.find("://"); sep != std::string::npos && url.compare(sep + 3, 1, "/") == 0) {
    return std::unexpected(std::string("the address has no host"));
  }
  std::string scheme = part(CURLUPART_SCHEME).value_or("");
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (scheme == "wss") {
    t.tls = true;
  } else if (scheme == "ws") {
    t.tls = false;
  } else {
    return std::unexpected(std::format("unsupported address scheme: {}", scheme));
  }
  auto host = part(CURLUPART_HOST);
  if (!host || host->empty()) return std::unexpected(std::string("the address has no host"));
  t.host_header = *host;
  t.host = *host;
  if (t.host.size() >= 2 && t.host.front() == '[' && t.host.back() == ']')
    t.host = t.host.substr(1, t.host.size() - 2);
  if (auto port = part(CURLUPART_PORT)) {
    t.port = *port;
    t.host_header += ":" + *port;
  } else {
    t.port = t.tls ? "443" : "80";
  }
  t.resource = part(CURLUPART_PATH).value_or("/");
  if (t.resource.empty()) t.resource = "/";
  if (auto query = part(CURLUPART_QUERY)) t.resource += "?" + *query;
  return t;
}

using ConnectOutcome = std::expected<std::shared_ptr<WsConnection>, WsError>;

// Ends the opening when its time is up: the name lookup is cancelled and the socket closed, so the
// step under way fails; the steps after it see `fired`.
struct Watchdog {
  Watchdog(const Strand& s, std::shared_ptr<ConnState> c) : timer(s), resolver(s), st(std::move(c)) {}
  asio::steady_timer timer;
  tcp::resolver resolver;
  std::shared_ptr<ConnState> st;
  bool fired = false;
  bool done = false;
};

struct Disarm {
  std::shared_ptr<Watchdog> w;
  void now() {
    if (w->done) return;
    w->done = true;
    w->timer.cancel();
  }
  ~Disarm() { now(); }
};

asio::awaitable<ConnectOutcome> connect_task(Strand strand, WsTarget target, HeaderList headers,
                                             std::shared_ptr<ssl::context> tls,
                                             std::chrono::milliseconds limit, std::size_t max_message) {
  auto st = std::make_shared<ConnState>(strand, std::move(tls), target.tls);
  auto wd = std::make_shared<Watchdog>(strand, st);
  wd->timer.expires_after(limit);
  wd->timer.async_wait([wd](const error_code& ec) {
    if (ec || wd->done) return;
    wd->fired = true;
    wd->resolver.cancel();
    error_code ignored;
    wd->st->socket().close(ignored);
  });
  Disarm disarm{wd};
  auto timed_out = [] {
    return ConnectOutcome(std::unexpected(WsError::connect_failed("connect timed out")));
  };
  auto failed = [](const error_code& ec) {
    return ConnectOutcome(std::unexpected(WsError::connect_failed(ec.message())));
  };

  auto [rec, endpoints] =
      co_await wd->resolver.async_resolve(target.host, target.port, asio::as_tuple(asio::use_awaitable));
  if (wd->fired) co_return timed_out();
  if (rec) co_return failed(rec);

  // Direct TCP connection: proxy settings do not apply here.
  auto [cec, endpoint] = co_await asio::async_connect(
      st->socket(), endpoints, [wd](const error_code&, const tcp::endpoint&) { return !wd->fired; },
      asio::as_tuple(asio::use_awaitable));
  (void)endpoint;
  if (wd->fired) co_return timed_out();
  if (cec) co_return failed(cec);

  if (target.tls) {
    // Beast sets neither the server name nor the name to verify: both are set here.
    SSL* ssl_handle = st->ws.next_layer().next_layer().native_handle();
    error_code not_ip;
    asio::ip::make_address(target.host, not_ip);
    bool set = true;
    if (not_ip) {
      set = SSL_set_tlsext_host_name(ssl_handle, target.host.c_str()) == 1 &&
            SSL_set1_host(ssl_handle, target.host.c_str()) == 1;
    } else {
      set = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_handle), target.host.c_str()) == 1;
    }
    if (!set)
      co_return ConnectOutcome(std::unexpected(WsError::connect_failed("could not set the server name")));
    SSL_set_verify(ssl_handle, SSL_VERIFY_PEER, nullptr);
    auto [hec] = co_await st->ws.next_layer().next_layer().async_handshake(
        ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
    if (wd->fired) co_return timed_out();
    if (hec) co_return failed(hec);
  }

  // Every message goes out as one frame; one coming in may not grow without bound.
  st->ws.auto_fragment(false);
  st->ws.read_message_max(max_message);
  // The extra headers replace the client's headers of the same name, a later pair an earlier one.
  st->ws.set_option(
      websocket::stream_base::decorator([headers = std::move(headers)](websocket::request_type& req) {
        for (const auto& [name, value] : headers) req.set(name, value);
      }));
  auto [wec] = co_await st->ws.async_handshake(target.host_header, target.resource,
                                               asio::as_tuple(asio::use_awaitable));
  if (wd->fired) co_return timed_out();
  if (wec) co_return failed(wec);
  disarm.now();

  auto connection = std::make_shared<WsConnection>(st);
  asio::co_spawn(strand, reader_task(st), [](std::exception_ptr) {});
  asio::co_spawn(strand, writer_task(st), [](std::exception_ptr) {});
  co_return connection;
}

// --- send and close on the run time

asio::awaitable<WsResult<void>> ws_send(std::shared_ptr<ConnState> st, WsMessage message) {
  while (!st->commands_closed && st->commands.size() >= command_capacity) co_await st->command_room.wait();
  if (st->commands_closed) co_return std::unexpected(WsError::not_connected());
  auto reply = std::make_shared<Reply>(st->strand);
  st->commands.push_back(WsCommand{.kind = WsCommand::Kind::Send, .message = std::move(message), .code = 0,
                                   .reply = ReplySender(reply)});
  st->command_ready.notify();
  while (!reply->value && !reply->dropped) co_await reply->cond.wait();
  if (!reply->value) co_return std::unexpected(WsError::not_connected());
  co_return std::move(*reply->value);
}

asio::awaitable<WsResult<void>> send_task(std::shared_ptr<ConnState> st, WsMessage message,
                                          std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer deadline(st->strand, limit);
  auto outcome = co_await (ws_send(st, std::move(message)) || deadline.async_wait(asio::use_awaitable));
  // On time-out the command may still be written later.
  if (outcome.index() == 1) co_return std::unexpected(WsError::other("send timed out"));
  co_return std::get<0>(std::move(outcome));
}

asio::awaitable<void> ws_close(std::shared_ptr<ConnState> st, std::uint16_t code, std::string reason) {
  while (!st->commands_closed && st->commands.size() >= command_capacity) co_await st->command_room.wait();
  if (st->commands_closed) co_return;
  auto reply = std::make_shared<Reply>(st->strand);
  st->commands.push_back(
      WsCommand{.kind = WsCommand::Kind::Close, .message = WsMessage{}, .code = code, .reason = std::move(reason),
                .reply = ReplySender(reply)});
  st->command_ready.notify();
  while (!reply->value && !reply->dropped) co_await reply->cond.wait();
}

asio::awaitable<void> close_task(std::shared_ptr<WsConnection> connection, std::uint16_t code,
                                 std::string reason, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  auto st = connection->state;
  asio::steady_timer deadline(st->strand, limit);
  // The outcome does not matter: a closed queue, a lost reply, a failed write or the time-out.
  (void)co_await (ws_close(st, code, std::move(reason)) || deadline.async_wait(asio::use_awaitable));
  st->abort();
}

std::string task_failed(const JoinFailure& f) { return std::format("socket task failed: {}", f.text); }

}  // namespace

}  // namespace detail

namespace {

StartError start_failure(std::string text) { return {StartError::Object::WsConnector, std::move(text)}; }

}  // namespace

std::expected<std::shared_ptr<RuntimeWsConnector>, StartError> RuntimeWsConnector::create(WsLimits limits) {
  auto tls = tls_client_config();
  if (!tls) return std::unexpected(start_failure(tls.error()));
  std::shared_ptr<ssl::context> context;
  try {
    context = std::make_shared<ssl::context>(ssl::context::tls_client);
  } catch (const std::exception& e) {
    return std::unexpected(start_failure(e.what()));
  }
  std::string error;
  if (!tls->apply(context->native_handle(), &error)) return std::unexpected(start_failure(error));
  auto runtime = shared_runtime();
  if (!runtime) return std::unexpected(start_failure(runtime.error()));
  auto shared =
      std::make_shared<detail::WsShared>(detail::WsShared{.runtime = std::move(*runtime), .tls = std::move(context),
                                                          .limits = limits});
  return std::make_shared<RuntimeWsConnector>(std::move(shared));
}

std::shared_ptr<WsSocket> RuntimeWsConnector::open() { return std::make_shared<RuntimeWsSocket>(shared_); }

RuntimeWsSocket::~RuntimeWsSocket() = default;

std::shared_ptr<detail::WsConnection> RuntimeWsSocket::take() {
  std::lock_guard lock(mutex_);
  return std::move(connection_);
}

Task<WsResult<void>> RuntimeWsSocket::connect(std::string url, HeaderList extra_headers) {
  take().reset();  // the old connection's reader and writer are aborted
  auto target = detail::parse_address(url);
  if (!target) co_return std::unexpected(WsError::connect_failed(target.error()));
  // The texts name the header, never its value, which carries the bearer token.
  for (const auto& [name, value] : extra_headers) {
    if (!is_header_name(name))
      co_return std::unexpected(WsError::connect_failed(std::format("invalid header name: {}", name)));
    if (!is_header_value(value)) {
      co_return std::unexpected(WsError::connect_failed(std::format("invalid value for header: {}", name)));
    }
  }
  auto shared = shared_;
  Strand strand = shared->runtime->make_strand();
  auto joined =
      co_await spawn_and_wait(shared->runtime, strand,
                              detail::connect_task(strand, std::move(*target), std::move(extra_headers),
                                                   shared->tls, shared->limits.connect,
                                                   shared->limits.max_message));
  if (!joined) co_return std::unexpected(WsError::other(detail::task_failed(joined.error())));
  if (!*joined) co_return std::unexpected(joined->error());
  std::shared_ptr<detail::WsConnection> replaced;
  {
    std::lock_guard lock(mutex_);
    replaced = std::exchange(connection_, std::move(**joined));
  }
  co_return WsResult<void>();
}

Task<WsResult<void>> RuntimeWsSocket::send(WsMessage message) {
  std::shared_ptr<detail::ConnState> st;
  {
    std::lock_guard lock(mutex_);
    if (connection_) st = connection_->state;
  }
  if (!st) co_return std::unexpected(WsError::not_connected());
  auto shared = shared_;
  auto joined = co_await spawn_and_wait(shared->runtime, st->strand,
                                        detail::send_task(st, std::move(message), shared->limits.send));
  if (!joined) co_return std::unexpected(WsError::other(detail::task_failed(joined.error())));
  co_return std::move(*joined);
}

Task<WsResult<WsMessage>> RuntimeWsSocket::recv() {
  std::shared_ptr<detail::EventReceiver> rx;
  {
    std::lock_guard lock(mutex_);
    if (connection_) rx = connection_->receiver;
  }
  if (!rx) co_return std::unexpected(WsError::not_connected());
  auto turn = co_await detail::acquire_turn(rx->turn);
  detail::ConnState& st = *rx->state;
  for (;;) {
    co_await wait_until(
        [&] {
          std::lock_guard lock(st.events_mutex);
          return !st.events.empty() || st.events_closed;
        },
        st.event_waker);
    std::optional<WsResult<WsMessage>> item;
    bool was_full = false;
    {
      std::lock_guard lock(st.events_mutex);
      if (!st.events.empty()) {
        was_full = st.events.size() >= event_capacity;
        item = std::move(st.events.front());
        st.events.pop_front();
      } else if (!st.events_closed) {
        continue;
      }
    }
    if (!item) co_return std::unexpected(WsError::closed(1006, "connection replaced"));
    if (was_full) asio::post(st.strand, [s = rx->state] { s->event_room.notify(); });
    co_return std::move(*item);
  }
}

Task<WsResult<void>> RuntimeWsSocket::close(std::uint16_t code, std::string reason) {
  auto connection = take();
  if (!connection) co_return WsResult<void>();
  auto shared = shared_;
  Strand strand = connection->state->strand;
  auto joined = co_await spawn_and_wait(
      shared->runtime, strand,
      detail::close_task(std::move(connection), code, std::move(reason), shared->limits.close));
  if (!joined) co_return std::unexpected(WsError::other(detail::task_failed(joined.error())));
  co_return WsResult<void>();
}

}  // namespace nimbet::transport
