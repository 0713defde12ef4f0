// `RuntimeHttpTransport`: libcurl's multi interface driven on a strand of the shared run time.
#include "http_transport.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <format>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <curl/curl.h>

#include "header_rules.hpp"
#include "runtime.hpp"
#include "curl_tls.hpp"
#include "tls_config.hpp"
#include "url.hpp"

namespace nimbet::transport {

namespace detail {

namespace {

struct ProxySettings {
  std::string http;
  std::string https;
  std::string all;
  std::string no;
};

std::string first_env(std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (const char* v = std::getenv(n); v && *v) return v;
  }
  return {};
}

// Both spellings of each variable count (libcurl alone ignores the upper-case HTTP_PROXY).
ProxySettings proxies_from_environment() {
  return {.http = first_env({"http_proxy", "HTTP_PROXY"}), .https = first_env({"https_proxy", "HTTPS_PROXY"}),
          .all = first_env({"all_proxy", "ALL_PROXY"}), .no = first_env({"no_proxy", "NO_PROXY"})};
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool visible_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

bool has_header(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return ascii_iequals(h.first, name); });
}

std::string first_line(std::string_view s) {
  auto eol = s.find_first_of("\r\n");
  return std::string(s.substr(0, eol));
}

// The value of a Content-Length field: a list of decimal lengths that must all agree (a repeated field
// is read the same way, its values one after the other). Absent when the field holds no valid length.
struct LengthField {
  std::optional<std::uint64_t> value;
  bool conflicting = false;
};

void read_content_length(std::string_view field, LengthField& into) {
  while (!field.empty()) {
    auto comma = field.find(',');
    std::string_view item = trim_ows(field.substr(0, comma));
    field = comma == std::string_view::npos ? std::string_view() : field.substr(comma + 1);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
    // Not a length at all: the client's to judge.
    if (item.empty() || ec != std::errc() || end != item.data() + item.size()) return;
    if (into.value && *into.value != n) into.conflicting = true;
    into.value = n;
  }
}

// Grows `s` to exactly `capacity` (the standard string would round a reservation up to twice its
// old capacity, past the cap).
void grow_exactly(std::string& s, std::size_t capacity) {
  std::string bigger;
  bigger.reserve(capacity);
  bigger.append(s);
  s.swap(bigger);
}

// The scheme of an address in lower case, or the URL parser's complaint.
std::expected<std::string, std::string> scheme_of(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::unexpected(std::string("out of memory"));
  std::expected<std::string, std::string> out = std::unexpected(std::string());
  if (CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    out = std::unexpected(std::string(curl_url_strerror(rc)));
  } else {
    char* scheme = nullptr;
    if (CURLUcode g = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0); g == CURLUE_OK && scheme) {
      out = lower_ascii(scheme);
    } else {
      out = std::unexpected(std::string(curl_url_strerror(g)));
    }
    curl_free(scheme);
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace

// One request in flight on the client.
struct PendingRequest {
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string url;
  std::string proxy;
  std::string body;
  // The header lines of the final response, in arrival order (names in lower case).
  std::vector<std::pair<std::string, std::string>> head;
  bool head_done = false;
  std::string response_body;
  std::size_t max_body = 0;
  bool too_large = false;
  // The final response's Content-Length, and whether its values disagree.
  LengthField length;
  char error[CURL_ERROR_SIZE] = {};
  asio::any_completion_handler<void(HttpResult)> handler;
  asio::cancellation_slot slot;

  PendingRequest() = default;
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  ~PendingRequest() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }
};

// A socket libcurl asked to watch. The descriptor is a duplicate, so that closing it never closes
// libcurl's own socket.
struct Watch {
  explicit Watch(const Strand& s) : desc(s) {}
  asio::posix::stream_descriptor desc;
  curl_socket_t fd = CURL_SOCKET_BAD;
  int want = 0;
  bool reading = false;
  bool writing = false;
  bool kicked = false;
  bool alive = true;
};

// libcurl's multi interface on a strand of the run time: every call into libcurl happens on that
// strand. One multi handle holds the connection pool and the name cache of every request.
class CurlClient : public std::enable_shared_from_this<CurlClient> {
 public:
  using Handler = asio::any_completion_handler<void(HttpResult)>;

  CurlClient(Strand strand, CURLM* multi, TlsConfig tls, HttpLimits limits, ProxySettings proxies)
      : strand_(std::move(strand)),
        timer_(strand_),
        multi_(multi),
        tls_(std::move(tls)),
        limits_(limits),
        proxies_(std::move(proxies)) {
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlClient::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlClient::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    // Idle connections stay in the pool however few requests are in flight.
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 256L);
  }
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;
  ~CurlClient() {
    closing_ = true;
    if (multi_) curl_multi_cleanup(multi_);
  }

  const Strand& strand() const { return strand_; }

  template <class Token>
  auto async_perform(HttpRequest request, Token&& token) {
    return asio::async_initiate<Token, void(HttpResult)>(
        [self = shared_from_this()](auto handler, HttpRequest req) {
          self->start(std::move(req), Handler(std::move(handler)));
        },
        token, std::move(request));
  }

  // Ends every request and closes every connection (on the strand).
  void shutdown() {
    asio::post(strand_, [self = shared_from_this()] { self->close_all(); });
  }

 private:
  void start(HttpRequest req, Handler handler) {
    auto r = std::make_unique<PendingRequest>();
    r->handler = std::move(handler);
    if (!multi_ || closing_)
      return fail(std::move(r), TransportError::other("the HTTP client was shut down"));
    // Nothing is sent when a header could not be sent as it stands. The texts name the header but
    // never its value, which can be a credential.
    for (const auto& [name, value] : req.headers) {
      if (!is_header_name(name)) {
        return fail(std::move(r), TransportError::other(std::format("invalid header name: {}", name)));
      }
      if (!is_header_value(value)) {
        return fail(std::move(r), TransportError::other(std::format("invalid value for header: {}", name)));
      }
    }
    auto scheme = scheme_of(req.url);
    if (!scheme) {
      return fail(std::move(r), TransportError::other(std::format("invalid address: {}", scheme.error())));
    }
    if (*scheme != "http" && *scheme != "https") {
      return fail(std::move(r),
                  TransportError::other(std::format("unsupported address scheme: {}", *scheme)));
    }
    r->easy = curl_easy_init();
    if (!r->easy) return fail(std::move(r), TransportError::other("could not create a request"));
    r->max_body = limits_.max_body;
    r->url = std::move(req.url);
    const std::string& scheme_proxy = *scheme == "https" ? proxies_.https : proxies_.http;
    r->proxy = scheme_proxy.empty() ? proxies_.all : scheme_proxy;
    if (auto err = configure(*r, req); !err.empty()) return fail(std::move(r), TransportError::other(err));
    // libcurl asks for a call at once when a request is added; it is made below, so that the
    // request goes out now rather than after a hop through the run time.
    const bool nested = std::exchange(acting_, true);
    CURLMcode mc = curl_multi_add_handle(multi_, r->easy);
    acting_ = nested;
    if (mc != CURLM_OK) {
      if (due_now_ && !nested) post_due();
      return fail(std::move(r), TransportError::other(curl_multi_strerror(mc)));
    }
    r->slot = asio::get_associated_cancellation_slot(r->handler);
    if (r->slot.is_connected()) {
      r->slot.assign(
          [self = shared_from_this(), easy = r->easy](asio::cancellation_type) { self->abandon(easy); });
    }
    active_.emplace(r->easy, std::move(r));
    if (due_now_ && !nested) {
      due_now_ = false;
      // The request's own handler is running (it is being started): results go through a post.
      drive(CURL_SOCKET_TIMEOUT, 0, true);
    }
  }

  // Returns the error text, empty on success.
  std::string configure(PendingRequest& r, const HttpRequest& req) {
    CURL* e = r.easy;
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption opt, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(e, opt, value);
    };
    set(CURLOPT_URL, r.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PRIVATE, static_cast<void*>(&r));
    set(CURLOPT_ERRORBUFFER, r.error);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.total.count()));
    set(CURLOPT_FOLLOWLOCATION, 0L);
    if (rc == CURLE_OK) rc = apply_curl_tls(e, tls_);
    // Proxies as read from the environment at construction; an empty proxy means none.
    set(CURLOPT_PROXY, r.proxy.c_str());
    if (!proxies_.no.empty()) set(CURLOPT_NOPROXY, proxies_.no.c_str());
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HEADERFUNCTION, &CurlClient::on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&r));
    set(CURLOPT_WRITEFUNCTION, &CurlClient::on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&r));
    set(CURLOPT_SOCKOPTFUNCTION, &CurlClient::on_socket_opened);
    set(CURLOPT_SOCKOPTDATA, static_cast<void*>(this));
    set(CURLOPT_CLOSESOCKETFUNCTION, &CurlClient::on_socket_closing);
    set(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this));

    bool with_body = req.body.has_value() || req.method == HttpMethod::Post ||
                     req.method == HttpMethod::Put || req.method == HttpMethod::Patch;
    if (with_body) {
      r.body = req.body.value_or(std::string());
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      set(CURLOPT_POSTFIELDS, r.body.data());
      if (req.method != HttpMethod::Post) set(CURLOPT_CUSTOMREQUEST, to_string(req.method).data());
    } else {
      set(CURLOPT_HTTPGET, 1L);
      if (req.method != HttpMethod::Get) set(CURLOPT_CUSTOMREQUEST, to_string(req.method).data());
    }

    // The engine's headers in its order, a repeated name sent again; libcurl's own content type of
    // a POST and its "Expect: 100-continue" are suppressed unless the engine gave them.
    auto append = [&](const std::string& line) {
      curl_slist* next = curl_slist_append(r.header_list, line.c_str());
      if (!next) return false;
      r.header_list = next;
      return true;
    };
    bool ok = true;
    for (const auto& [name, value] : req.headers) {
      ok = ok && append(value.empty() ? name + ";" : name + ": " + value);
    }
    if (with_body && !has_header(req.headers, "content-type")) ok = ok && append("Content-Type:");
    if (!has_header(req.headers, "expect")) ok = ok && append("Expect:");
    if (!ok) return "out of memory";
    set(CURLOPT_HTTPHEADER, r.header_list);
    if (rc != CURLE_OK) return curl_easy_strerror(rc);
    return {};
  }

  void fail(std::unique_ptr<PendingRequest> r, TransportError e) {
    deliver(std::move(r), HttpResult(std::unexpect, std::move(e)));
  }

  // Hands the result over later, on the strand: for requests that end while one is being started,
  // abandoned or shut down.
  void deliver(std::unique_ptr<PendingRequest> r, HttpResult result) {
    if (r->slot.is_connected()) r->slot.clear();
    asio::post(strand_, [h = std::move(r->handler), res = std::move(result)]() mutable {
      std::move(h)(std::move(res));
    });
  }

  // Hands the result over at once. Only for a request that libcurl finished, on the strand and
  // outside any call into libcurl: the awaiting operation resumes here, which saves a hop per request.
  void deliver_now(std::unique_ptr<PendingRequest> r, HttpResult result) {
    if (r->slot.is_connected()) r->slot.clear();
    auto h = std::move(r->handler);
    r.reset();
    std::move(h)(std::move(result));
  }

  // The awaiting side gave up: the request stops now, its connection closes when a transfer was
  // under way, and the result is dropped.
  void abandon(CURL* easy) {
    auto keep = shared_from_this();
    auto it = active_.find(easy);
    if (it == active_.end()) return;
    auto r = std::move(it->second);
    active_.erase(it);
    if (multi_) curl_multi_remove_handle(multi_, easy);
    r->slot = {};  // its handler is the one running now
    deliver(std::move(r), HttpResult(std::unexpect, TransportError::other("request abandoned")));
  }

  void close_all() {
    closing_ = true;
    auto active = std::move(active_);
    active_.clear();
    for (auto& [easy, r] : active) {
      if (multi_) curl_multi_remove_handle(multi_, easy);
      deliver(std::move(r),
              HttpResult(std::unexpect, TransportError::other("the HTTP client was shut down")));
    }
    if (multi_) curl_multi_cleanup(std::exchange(multi_, nullptr));
    for (auto& [fd, w] : watches_) {
      w->alive = false;
      boost::system::error_code ec;
      w->desc.close(ec);
    }
    watches_.clear();
    timer_.cancel();
  }

  void finish(CURL* easy, CURLcode rc) {
    auto it = active_.find(easy);
    if (it == active_.end()) {
      curl_multi_remove_handle(multi_, easy);
      return;
    }
    auto r = std::move(it->second);
    active_.erase(it);
    curl_multi_remove_handle(multi_, easy);
    HttpResult out = rc == CURLE_OK ? HttpResult(response_of(*r))
                     : r->length.conflicting
                         ? HttpResult(std::unexpect,
                                      TransportError::other("conflicting Content-Length values"))
                     : r->too_large
                         ? HttpResult(std::unexpect, TransportError::other(std::format(
                                                         "response body larger than {} bytes", r->max_body)))
                         : HttpResult(std::unexpect, error_of(rc, r->error));
    if (deliver_later_) {
      deliver(std::move(r), std::move(out));
    } else {
      deliver_now(std::move(r), std::move(out));
    }
  }

  static HttpResponse response_of(PendingRequest& r) {
    HttpResponse out;
    long code = 0;
    curl_easy_getinfo(r.easy, CURLINFO_RESPONSE_CODE, &code);
    out.status = static_cast<std::uint16_t>(code);
    // One pair per value, all values of one name together in the order of the name's first
    // appearance; a value that is not visible ASCII is listed as "".
    std::vector<bool> taken(r.head.size(), false);
    for (std::size_t i = 0; i < r.head.size(); ++i) {
      if (taken[i]) continue;
      for (std::size_t j = i; j < r.head.size(); ++j) {
        if (taken[j] || r.head[j].first != r.head[i].first) continue;
        taken[j] = true;
        // The name is still compared with later ones: only the value is moved out.
        auto& [name, value] = r.head[j];
        out.headers.emplace_back(name, visible_ascii(value) ? std::move(value) : std::string());
      }
    }
    out.body = std::move(r.response_body);
    return out;
  }

  static TransportError error_of(CURLcode rc, const char* buffer) {
    std::string text =
        first_line(buffer && *buffer ? std::string_view(buffer) : std::string_view(curl_easy_strerror(rc)));
    switch (rc) {
      case CURLE_OPERATION_TIMEDOUT:
        return TransportError::timeout();
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_CONNECT:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_INVALIDCERTSTATUS:
      case CURLE_SSL_CRL_BADFILE:
      case CURLE_PROXY:
        return TransportError::connect(std::move(text));
      default:
        return TransportError::other(std::move(text));
    }
  }

  // --- driving libcurl

  void act(curl_socket_t fd, int flags) { drive(fd, flags, false); }

  // One call into libcurl and what follows from it. `later`: finished requests are handed over
  // through a post rather than at once.
  void drive(curl_socket_t fd, int flags, bool later) {
    if (!multi_ || closing_) return;
    int running = 0;
    acting_ = true;
    deliver_later_ = later;
    curl_multi_socket_action(multi_, fd, flags, &running);
    // What libcurl wants done at once (a request just added, a connection to go on with) is done
    // here rather than through a timer or a post; a few rounds at most, then through a post.
    for (int i = 0; i < 8 && due_now_ && multi_ && !closing_; ++i) {
      due_now_ = false;
      curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    }
    collect();
    acting_ = false;
    deliver_later_ = false;
    if (due_now_) post_due();
    if (fd != CURL_SOCKET_TIMEOUT) {
      if (auto it = watches_.find(fd); it != watches_.end()) arm(it->second);
    }
  }

  // One call into libcurl for what is due now, however many asked for it before it runs.
  void post_due() {
    if (due_posted_ || closing_) return;
    due_posted_ = true;
    asio::post(strand_, [self = shared_from_this()] {
      self->due_posted_ = false;
      if (!self->due_now_) return;
      self->due_now_ = false;
      self->act(CURL_SOCKET_TIMEOUT, 0);
    });
  }

  void collect() {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      CURL* easy = m->easy_handle;
      CURLcode rc = m->data.result;
      finish(easy, rc);
    }
  }

  void watch(curl_socket_t fd, int what) {
    auto it = watches_.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (it == watches_.end()) return;
      // A connection's socket is watched until libcurl closes it, so that a connection taken from
      // the pool again does not register anew; any other descriptor is let go now.
      if (sockets_.contains(fd)) {
        it->second->want = 0;
      } else {
        drop(it);
      }
      return;
    }
    if (closing_) return;
    std::shared_ptr<Watch> w;
    if (it == watches_.end()) {
      int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (copy < 0) return;
      w = std::make_shared<Watch>(strand_);
      w->fd = fd;
      boost::system::error_code ec;
      w->desc.assign(copy, ec);
      if (ec) {
        ::close(copy);
        return;
      }
      watches_.emplace(fd, w);
    } else {
      w = it->second;
    }
    w->want = what;
    arm(w);
  }

  // Waits for what libcurl wants of the socket. The run time's reactor reports edges only, while
  // libcurl expects to hear of a socket that is ready already; such readiness is handed over at once.
  void arm(const std::shared_ptr<Watch>& w) {
    if (!w->alive || closing_) return;
    auto self = shared_from_this();
    using asio::posix::descriptor_base;
    if ((w->want & CURL_POLL_IN) && !w->reading) {
      w->reading = true;
      w->desc.async_wait(descriptor_base::wait_read,
                         asio::bind_executor(strand_, [self, w](const boost::system::error_code& ec) {
                           w->reading = false;
                           if (!ec && w->alive && (w->want & CURL_POLL_IN)) self->act(w->fd, CURL_CSELECT_IN);
                         }));
    }
    if ((w->want & CURL_POLL_OUT) && !w->writing) {
      w->writing = true;
      w->desc.async_wait(descriptor_base::wait_write,
                         asio::bind_executor(strand_, [self, w](const boost::system::error_code& ec) {
                           w->writing = false;
                           if (!ec && w->alive && (w->want & CURL_POLL_OUT))
                             self->act(w->fd, CURL_CSELECT_OUT);
                         }));
    }
    if (w->kicked) return;
    short events = static_cast<short>(((w->want & CURL_POLL_IN) ? POLLIN : 0) |
                                      ((w->want & CURL_POLL_OUT) ? POLLOUT : 0));
    if (events == 0) return;
    pollfd p{w->desc.native_handle(), events, 0};
    if (::poll(&p, 1, 0) <= 0) return;
    int flags = 0;
    if ((w->want & CURL_POLL_IN) && (p.revents & (POLLIN | POLLHUP | POLLERR))) flags |= CURL_CSELECT_IN;
    if ((w->want & CURL_POLL_OUT) && (p.revents & (POLLOUT | POLLHUP | POLLERR))) flags |= CURL_CSELECT_OUT;
    if (p.revents & POLLERR) flags |= CURL_CSELECT_ERR;
    if (flags == 0) return;
    w->kicked = true;
    asio::post(strand_, [self, w, flags] {
      w->kicked = false;
      if (w->alive) self->act(w->fd, flags);
    });
  }

  void drop(std::unordered_map<curl_socket_t, std::shared_ptr<Watch>>::iterator it) {
    it->second->alive = false;
    boost::system::error_code ec;
    it->second->desc.close(ec);
    watches_.erase(it);
  }

  // libcurl's timer. Zero is served at once (see `drive`). Otherwise the timer is only ever moved
  // earlier: a timer that fires before libcurl's time costs one call into libcurl, which then asks
  // again, while moving it on every request would cost a system call or two each; the same holds
  // for a timer libcurl no longer wants.
  void set_timer(long ms) {
    if (closing_ || ms < 0) return;
    if (ms == 0) {
      due_now_ = true;
      if (!acting_) post_due();
      return;
    }
    auto when = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (timer_armed_ && when >= timer_.expiry()) return;
    timer_armed_ = true;
    std::uint64_t generation = ++timer_generation_;
    timer_.expires_at(when);
    timer_.async_wait(asio::bind_executor(
        strand_, [self = shared_from_this(), generation](const boost::system::error_code& ec) {
          if (ec) return;
          if (generation == self->timer_generation_) self->timer_armed_ = false;
          self->act(CURL_SOCKET_TIMEOUT, 0);
        }));
  }

  // --- libcurl callbacks

  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    static_cast<CurlClient*>(user)->watch(fd, what);
    return 0;
  }
  static int on_timer(CURLM*, long ms, void* user) {
    static_cast<CurlClient*>(user)->set_timer(ms);
    return 0;
  }
  // The sockets of connections, known from their opening to their closing by libcurl.
  static int on_socket_opened(void* user, curl_socket_t fd, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) static_cast<CurlClient*>(user)->sockets_.insert(fd);
    return CURL_SOCKOPT_OK;
  }
  static int on_socket_closing(void* user, curl_socket_t fd) {
    auto* self = static_cast<CurlClient*>(user);
    self->sockets_.erase(fd);
    if (auto it = self->watches_.find(fd); it != self->watches_.end()) self->drop(it);
    return ::close(fd);
  }
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* r = static_cast<PendingRequest*>(user);
    std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new response head: an interim (1xx) response's headers do not count.
      r->head.clear();
      r->head_done = false;
      r->length = {};
      return n;
    }
    if (r->head_done) return n;  // trailers
    if (line.empty()) {
      r->head_done = true;
      return n;
    }
    if (line.front() == ' ' || line.front() == '\t') {
      if (!r->head.empty()) {
        auto& v = r->head.back().second;
        v += ' ';
        v += trim_ows(line);
      }
      return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string name = lower_ascii(line.substr(0, colon));
    std::string_view value = trim_ows(line.substr(colon + 1));
    if (name == "content-length") {
      // Two lengths that disagree leave the end of the body unknown: the answer is refused at once
      // rather than waited on.
      read_content_length(value, r->length);
      if (r->length.conflicting) return 0;
    }
    r->head.emplace_back(std::move(name), std::string(value));
    return n;
  }
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* r = static_cast<PendingRequest*>(user);
    std::size_t n = size * count;
    std::string& body = r->response_body;
    if (n > r->max_body - body.size()) {
      r->too_large = true;
      return 0;
    }
    if (body.size() + n > body.capacity()) {
      // The announced length is taken at its word up to the cap; without one the buffer doubles, but
      // never past the cap.
      std::size_t want = std::max(body.size() + n, body.capacity() * 2);
      if (body.empty() && r->length.value) want = std::max<std::uint64_t>(body.size() + n, *r->length.value);
      grow_exactly(body, std::min(want, r->max_body));
    }
    body.append(data, n);
    return n;
  }

  Strand strand_;
  asio::steady_timer timer_;
  CURLM* multi_;
  TlsConfig tls_;
  HttpLimits limits_;
  ProxySettings proxies_;
  bool closing_ = false;
  // `acting_`: inside a call into libcurl made by `drive` or `start`; `deliver_later_`: finished
  // requests are handed over through a post; `due_now_`: libcurl asked for a call as soon as
  // possible; `due_posted_`: such a call is posted.
  bool acting_ = false;
  bool deliver_later_ = false;
  bool due_now_ = false;
  bool due_posted_ = false;
  bool timer_armed_ = false;
  std::uint64_t timer_generation_ = 0;
  std::unordered_set<curl_socket_t> sockets_;
  std::unordered_map<CURL*, std::unique_ptr<PendingRequest>> active_;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
};

}  // namespace detail

namespace {

asio::awaitable<HttpResult> http_task(std::shared_ptr<detail::CurlClient> client, HttpRequest request) {
  co_return co_await client->async_perform(std::move(request), asio::use_awaitable);
}

}  // namespace

namespace {

StartError start_failure(std::string text) { return {StartError::Object::HttpTransport, std::move(text)}; }

}  // namespace

std::expected<std::shared_ptr<RuntimeHttpTransport>, StartError> RuntimeHttpTransport::create(
    HttpLimits limits) {
  auto tls = tls_client_config();
  if (!tls) return std::unexpected(start_failure(tls.error()));

  static std::once_flag curl_once;
  static CURLcode curl_init = CURLE_OK;
  std::call_once(curl_once, [] { curl_init = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (curl_init != CURLE_OK) return std::unexpected(start_failure(curl_easy_strerror(curl_init)));
  CURLM* multi = curl_multi_init();
  if (!multi) return std::unexpected(start_failure("could not create the HTTP client"));

  auto runtime = shared_runtime();
  if (!runtime) {
    curl_multi_cleanup(multi);
    return std::unexpected(start_failure(runtime.error()));
  }
  auto client = std::make_shared<detail::CurlClient>((*runtime)->make_strand(), multi, std::move(*tls),
                                                     limits, detail::proxies_from_environment());
  return std::make_shared<RuntimeHttpTransport>(*runtime, std::move(client));
}

RuntimeHttpTransport::RuntimeHttpTransport(std::shared_ptr<Runtime> runtime,
                                           std::shared_ptr<detail::CurlClient> client)
    : runtime_(std::move(runtime)), client_(std::move(client)) {}

RuntimeHttpTransport::~RuntimeHttpTransport() { client_->shutdown(); }

Task<HttpResult> RuntimeHttpTransport::execute(HttpRequest request) {
  auto runtime = runtime_;
  auto client = client_;
  auto joined = co_await spawn_and_wait(runtime, client->strand(), http_task(client, std::move(request)));
  if (!joined) {
    co_return std::unexpected(
        TransportError::other(std::format("transport task failed: {}", joined.error().text)));
  }
  co_return std::move(*joined);
}

}  // namespace nimbet::transport
