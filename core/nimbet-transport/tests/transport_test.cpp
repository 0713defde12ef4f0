// The transport against real peers on 127.0.0.1 (peer.py, tinyproxy) with a throw-away CA. The
// core side runs on the test loop's manual executor; results from the run time's threads arrive as
// posted jobs.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <format>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "http_transport.hpp"
#include "local_peers.hpp"
#include "runtime.hpp"
#include "runtime_timer.hpp"
#include "runtime_ws.hpp"
#include "test_loop.hpp"
#include "tls_config.hpp"

namespace nimbet {

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads must stay in the
// namespace of the types they print; inside the test namespace they would be ignored. The data is
// cut to 60 bytes, so a failed comparison of a 1 MiB message still prints one readable line with
// the true size in front.
void PrintTo(const WsMessage& m, std::ostream* os) {
  *os << (m.kind == WsMessage::Kind::Text ? "text" : "binary") << " of " << m.data.size() << " bytes \""
      << m.data.substr(0, 60) << "\"";
}
void PrintTo(const WsError& e, std::ostream* os) { *os << to_string(e); }
void PrintTo(const TransportError& e, std::ostream* os) { *os << to_string(e); }
// Lookup also searches the namespaces of the template arguments, so this overload is found for a
// std::expected whose value or error type belongs to nimbet, including one with a void value.
// Value types without a branch of their own print as "a value".
template <class T, class E>
void PrintTo(const std::expected<T, E>& r, std::ostream* os) {
  // The error has to be tested first, because dereferencing an expected that holds an error is
  // undefined. The branches after it are chosen at compile time, since a void result has no value
  // that could be read.
  if (!r) {
    PrintTo(r.error(), os);
  } else if constexpr (std::is_void_v<T>) {
    *os << "success";
  } else if constexpr (std::is_same_v<T, WsMessage>) {
    PrintTo(*r, os);
  } else {
    *os << "a value";
  }
}

}  // namespace nimbet

namespace nimbet::transport {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using nimbet::testing::TestLoop;
namespace peers = nimbet::transport::testing;

// --- shared peers and environment

peers::LocalPeers* g_peers = nullptr;
// A folder without certificates. SSL_CERT_DIR points to it so that the machine's own certificate
// folders add no trust anchors and the counts in the TLS tests stay exact.
std::string g_empty_dir;

// Starts one set of peers for the whole run. GoogleTest calls SetUp before the first test and
// TearDown after the last, and it runs no test when SetUp fails fatally, which is why P() can
// dereference the pointer without a check.
class PeersEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // A proxy variable inherited from the developer's shell would send the loopback requests
    // through that proxy. Both spellings are cleared here, and the proxy test sets its own again,
    // one case at a time.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                          "no_proxy", "NO_PROXY"}) {
      ::unsetenv(v);
    }
    peers_ = peers::LocalPeers::start();
    ASSERT_TRUE(peers_) << "the local peers did not start";
    // The global only borrows the object; peers_ stays the owner. It is set after the check, so it
    // never points to peers that failed to start.
    g_peers = peers_.get();
    g_empty_dir = peers_->dir().file("empty");
    ASSERT_TRUE(peers::run("mkdir -p '" + g_empty_dir + "'"));
    // Only the throw-away CA is trusted.
    ::setenv("SSL_CERT_FILE", peers_->ca_file().c_str(), 1);
    ::setenv("SSL_CERT_DIR", g_empty_dir.c_str(), 1);
  }
  void TearDown() override {
    // The borrowed pointer is cleared before its owner is reset, so it never dangles. Resetting
    // then destroys the members of LocalPeers in reverse order of declaration: the child process
    // is stopped first and its folder removed after that.
    g_peers = nullptr;
    peers_.reset();
  }

 private:
  std::unique_ptr<peers::LocalPeers> peers_;
};

// The initializer of this variable registers the environment, so it takes effect without a main
// function in this file. GoogleTest takes ownership of the object, so it must not be deleted here.
// Nothing reads the variable, hence the attribute.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new PeersEnvironment);

peers::LocalPeers& P() { return *g_peers; }

// Sets variables for one scope and restores them afterwards.
class EnvScope {
 public:
  EnvScope() = default;
  // A copy would restore the same variables a second time, possibly after other code had changed
  // them.
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;
  ~EnvScope() {
    // Restoring backwards matters when one name is set twice. With X=a, set(X, b) saves a and
    // set(X, c) saves b; going back writes b and then a, the value from before the scope. Going
    // forwards would end with b.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      // A variable that did not exist before is removed again instead of being set to an empty
      // string, because programs can treat the two differently.
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    // The old value must be saved before the new one is written; the other way round the scope
    // would restore its own value.
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  void save(const std::string& name) {
    // The text is copied at once, since the pointer from getenv may become invalid when the
    // variable is set again. A null pointer becomes nullopt, which the destructor reads as "was
    // not set".
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// --- driving the core side

// Runs the loop's jobs until `done` holds or `limit` passes.
bool pump_until(TestLoop& loop, const std::function<bool()>& done, milliseconds limit) {
  // The condition is tested before the clock, so a condition that already holds gives true even
  // with a limit of zero. Jobs run on the calling thread, so the condition may read the results
  // they write without locking.
  auto deadline = Clock::now() + limit;
  while (!done()) {
    auto now = Clock::now();
    if (now >= deadline) return false;
    // Each wait is at most 50 ms because some conditions change without a job being posted, such
    // as a line from the peer process or the count of running operations. The last wait is cut to
    // the time left, so the limit is not overrun by a full step.
    loop.executor.wait_and_run_one(
        std::min(milliseconds(50), std::chrono::duration_cast<milliseconds>(deadline - now)));
  }
  return true;
}

// Starts the task on the loop and pumps until its result is there. The answer of pump_until is not
// needed: an empty optional already says that the limit passed. For a task that yields an
// expected, callers therefore check two levels, first that a result came and then what it holds.
template <class T>
std::optional<ValueOf<T>> await_for(TestLoop& loop, Task<T> task, milliseconds limit = 20s) {
  auto out = loop.start(std::move(task));
  pump_until(
      loop, [&] { return out->has_value(); }, limit);
  return std::move(*out);
}

// The run time is shared by the whole process, so the count can include operations of other
// objects. Tests take a reading beforehand and compare with it instead of expecting zero.
std::size_t in_flight() { return (*shared_runtime())->operations_in_flight(); }

// Uses EXPECT_TRUE because the ASSERT macros return without a value and cannot be used in a
// function that returns one. A failed creation is recorded and gives a null pointer.
std::shared_ptr<RuntimeHttpTransport> http(HttpLimits limits = {}) {
  auto t = RuntimeHttpTransport::create(limits);
  EXPECT_TRUE(t) << (t ? "" : to_string(t.error()));
  return t ? *t : nullptr;
}

HttpRequest request(HttpMethod method, std::string url, HeaderList headers = {},
                    std::optional<std::string> body = std::nullopt) {
  return HttpRequest{.method = method, .url = std::move(url), .headers = std::move(headers), .body = std::move(body)};
}

// Each call drives its own loop, so no job left from another request can run in it. When the wait
// runs out the result is an Other error with a text of its own, so a test that expects
// Kind::Timeout cannot pass because the harness gave up.
HttpResult fetch(HttpTransport& t, HttpRequest r, milliseconds limit = 20s) {
  TestLoop loop;
  auto out = await_for(loop, t.execute(std::move(r)), limit);
  if (!out) return std::unexpected(TransportError::other("the test gave up waiting"));
  return std::move(*out);
}

// The request as the echo path returns it: the request line, the header lines (names in lower
// case) and the body.
struct Echoed {
  std::string request_line;
  HeaderList headers;
  std::string body;

  // Gives the values in the order they were received. The comparison is exact, so the name must be
  // passed in lower case, the form parse_echo stores.
  std::vector<std::string> values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers) {
      if (n == name) out.push_back(v);
    }
    return out;
  }
};

// For "GET / HTTP/1.1", "Host: a", a blank line and "hi", the head is the first 23 characters and
// the body starts at 27. The first line ends at 14, so the next starts at 16 and gives host with
// value a; no further line end is found and the loop stops.
Echoed parse_echo(const std::string& raw) {
  Echoed e;
  auto end = raw.find("\r\n\r\n");
  std::string head = raw.substr(0, end);
  // Without a blank line the whole text counts as head and the body stays empty. Adding 4 to npos
  // would wrap to a small number and return a wrong part of the text.
  e.body = end == std::string::npos ? std::string() : raw.substr(end + 4);
  std::size_t pos = 0;
  bool first = true;
  while (pos <= head.size()) {
    auto eol = head.find("\r\n", pos);
    std::string line = head.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    if (first) {
      e.request_line = line;
      first = false;
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      // The inner cast is needed because tolower is undefined for negative values, which a plain
      // char holds for bytes above 0x7f where char is signed.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      // Takes away only the one space that normally follows the colon. Further blanks stay, so a
      // test would notice a client that pads its values.
      if (!value.empty() && value.front() == ' ') value.erase(0, 1);
      e.headers.emplace_back(name, value);
    }
    if (eol == std::string::npos) break;
    pos = eol + 2;
  }
  return e;
}

// Asserts that a result holds a value, printing its error otherwise.
#define ASSERT_OK(expr)                                           \
  do {                                                            \
    auto&& result_ = (expr);                                      \
    ASSERT_TRUE(result_) << ::nimbet::to_string(result_.error()); \
  } while (false)

// Ids are numbered through the whole run. The peer's output lines are kept from the start and
// searched from the beginning, so a repeated id could match an event of an earlier test.
int g_id = 0;
std::string next_id(std::string_view prefix) { return std::string(prefix) + std::to_string(++g_id); }

// --- run time

TEST(Runtime, IsBuiltOnceAndSharedByEveryTransportObject) {
  auto first = shared_runtime();
  ASSERT_TRUE(first);
  auto second = shared_runtime();
  ASSERT_TRUE(second);
  EXPECT_EQ(first->get(), second->get());
  EXPECT_GE((*first)->worker_count(), 1u);
  ASSERT_TRUE(RuntimeTimer::create());
  ASSERT_TRUE(RuntimeHttpTransport::create());
  ASSERT_TRUE(RuntimeWsConnector::create());
  // Creating a timer, an HTTP transport and a WebSocket connector in between must not have
  // replaced the shared run time.
  EXPECT_EQ(shared_runtime()->get(), first->get());
}

asio::awaitable<int> throws_after_a_step() {
  // Posting first makes the coroutine suspend and resume on its executor, so the exception is
  // thrown from a resumed step and not while the coroutine is being started.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  throw std::runtime_error("boom");
}

asio::awaitable<int> returns(int v) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  co_return v;
}

TEST(Runtime, AnAbnormalEndIsAJoinFailureAndOtherTasksRunOn) {
  auto rt = *shared_runtime();
  TestLoop loop;
  auto failed = await_for(loop, spawn_and_wait(rt, rt->make_strand(), throws_after_a_step()));
  // The outer optional tells whether a result arrived in time, the inner expected whether the task
  // ended normally. Here a result must arrive and must be a failure that carries the exception's
  // text.
  ASSERT_TRUE(failed);
  ASSERT_FALSE(*failed);
  EXPECT_EQ(failed->error().text, "boom");
  // A second task on the same run time shows that the exception ended only its own task and left
  // the run time able to work.
  auto fine = await_for(loop, spawn_and_wait(rt, rt->make_strand(), returns(7)));
  ASSERT_TRUE(fine && *fine);
  EXPECT_EQ(**fine, 7);
}

// The flag is set only if the 30 s wait runs to its end, so a later false means the wait was cut
// short or is still going. It is held by a shared pointer because the coroutine runs on another
// thread and may still exist when the test body has ended.
asio::awaitable<int> sleeps_long(std::shared_ptr<std::atomic<bool>> finished) {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::seconds(30));
  co_await t.async_wait(asio::use_awaitable);
  finished->store(true);
  co_return 1;
}

TEST(Runtime, DroppingThePendingResultCancelsTheOperationAndNothingIsReported) {
  auto rt = *shared_runtime();
  std::size_t before = in_flight();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  TestLoop loop;
  JoinHandle handle;
  auto out = loop.start(spawn_and_wait(rt, rt->make_strand(), sleeps_long(finished)), &handle);
  // The operation has to be counted as running before it is cancelled. Cancelled earlier, it might
  // never have started, and the test would prove nothing about stopping it.
  ASSERT_TRUE(pump_until(
      loop, [&] { return in_flight() > before; }, 5s));
  handle.cancel();
  EXPECT_TRUE(pump_until(
      loop, [&] { return in_flight() <= before; }, 5s));
  // Expects that no job arrives within 200 ms. A cancelled operation that still posted its outcome
  // to the core side would show up here.
  EXPECT_FALSE(loop.executor.wait_and_run_one(200ms));
  EXPECT_FALSE(out->has_value());
  EXPECT_FALSE(finished->load());
}

// --- TLS recipe

TEST(TlsConfig, WithoutAnyCaCertificateEveryConstructorFails) {
  // Two ways to end with no anchors: a file without any block, and a file whose only block cannot
  // be decoded. Both have to fail at creation, before any request is made.
  for (std::string_view contents :
       {std::string_view(""),
        std::string_view("-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n")}) {
    SCOPED_TRACE(std::string(contents));
    std::string file = P().dir().file("no-anchors.pem");
    ASSERT_TRUE(peers::write_file(file, contents));
    EnvScope env;
    env.set("SSL_CERT_FILE", file);
    env.set("SSL_CERT_DIR", g_empty_dir);
    auto config = tls_client_config();
    ASSERT_FALSE(config);
    EXPECT_NE(config.error().find("no CA certificates"), std::string::npos) << config.error();
    auto transport = RuntimeHttpTransport::create();
    ASSERT_FALSE(transport);
    // The text of the configuration error must pass through unchanged, with only the kind of
    // object added. The next check asks that a start error reads the same as the transport's own
    // Other error with that text.
    EXPECT_EQ(transport.error(), (StartError{StartError::Object::HttpTransport, config.error()}));
    EXPECT_EQ(to_string(transport.error()), to_string(TransportError::other(config.error())));
    auto connector = RuntimeWsConnector::create();
    ASSERT_FALSE(connector);
    EXPECT_EQ(connector.error(), (StartError{StartError::Object::WsConnector, config.error()}));
    EXPECT_EQ(to_string(connector.error()), to_string(WsError::other(config.error())));
  }
}

// The recipe's trust anchors come from SSL_CERT_FILE and every folder of SSL_CERT_DIR; a
// certificate that does not parse is skipped, one met again is read once.
TEST(TlsConfig, TrustAnchorsComeFromTheFileAndTheFolders) {
  std::string ca = [] {
    std::ifstream in(P().ca_file());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }();
  // The bad block stands in front of the good one, so the reader has to go on after a failure to
  // find the CA. Its content is well-formed base64 but far too short for a certificate, so it
  // fails at a later step than the block of the test above.
  std::string garbled = P().dir().file("garbled.pem");
  ASSERT_TRUE(
      peers::write_file(garbled, "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n" + ca));
  std::string folder = P().dir().file("anchors");
  ASSERT_TRUE(
      peers::run("mkdir -p '" + folder + "' && cp '" + P().ca_file() + "' '" + folder + "/test-ca.pem'"));
  struct Case {
    std::string name, file, dirs;
  };
  // In each case exactly one certificate must be counted. A file path that does not exist is no
  // error as long as a folder supplies an anchor, and a list of folders separated by a colon is
  // searched past an empty first entry.
  for (const Case& c :
       {Case{"garbled block skipped", garbled, g_empty_dir}, Case{"folder", "/nonexistent/ca.pem", folder},
        Case{"second folder of a list", "/nonexistent/ca.pem", g_empty_dir + ":" + folder},
        Case{"the same certificate in the file and a folder, counted once", P().ca_file(), folder}}) {
    SCOPED_TRACE(c.name);
    EnvScope env;
    env.set("SSL_CERT_FILE", c.file);
    env.set("SSL_CERT_DIR", c.dirs);
    auto config = tls_client_config();
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->anchors(), 1u);
    // A count alone does not show that the anchor works, so a real TLS request follows. The
    // transport is created inside the environment scope and therefore sees the variables of this
    // case.
    auto t = http();
    ASSERT_TRUE(t);
    auto r = fetch(*t, request(HttpMethod::Get, P().url("https", "/small")));
    ASSERT_TRUE(r) << to_string(r.error());
    EXPECT_EQ(r->status, 200);
  }
}

// --- HTTP transport

TEST(Http, AnyStatusIsAResponseAndRedirectsAreNotFollowed) {
  auto t = http();
  auto moved = fetch(*t, request(HttpMethod::Get, P().url("https", "/redirect")));
  ASSERT_TRUE(moved) << to_string(moved.error());
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(moved->body, "moved");
  // Finding the location header as sent, together with status 302 and the redirect's own body,
  // shows that the response was handed over and not followed.
  EXPECT_NE(std::find(moved->headers.begin(), moved->headers.end(),
                      std::pair<std::string, std::string>("location", "/echo?from=redirect")),
            moved->headers.end());
  for (int status : {301, 404, 503}) {
    auto r = fetch(*t, request(HttpMethod::Get, P().url("https", "/status/" + std::to_string(status))));
    ASSERT_TRUE(r) << to_string(r.error());
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->body, "status body");
  }
  auto empty = fetch(*t, request(HttpMethod::Get, P().url("https", "/empty")));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->body, "");
  auto none = fetch(*t, request(HttpMethod::Delete, P().url("https", "/empty?no-content=1")));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 204);
}

// The server sees the engine's method, headers (in order, repeated names twice) and body, and of the
// client's own only its framing: no user agent, no content type or expectation of its own.
TEST(Http, SendsTheRequestAsTheEngineBuiltIt) {
  struct Case {
    HttpMethod method;
    std::optional<std::string> body;
    HeaderList headers;
  };
  // 2 << 20 is 2,097,152 bytes, large enough that the body will not go out in a single small
  // write.
  const std::string big(2 << 20, 'b');
  // The two x-twice entries are kept apart by an empty header on purpose: a client that groups
  // names, joins values or drops empty ones would change the list the server echoes. The last
  // value has bytes outside ASCII, which must arrive unchanged.
  const HeaderList engine = {{"accept", "application/json"},
                             {"authorization", "Bearer abc"},
                             {"x-twice", "1"},
                             {"x-empty", ""},
                             {"x-twice", "2"},
                             {"x-high", "caf\xc3\xa9"}};
  HeaderList with_type = engine;
  with_type.insert(with_type.begin(), {"content-type", "application/json"});
  auto t = http();
  for (const Case& c :
       {Case{HttpMethod::Get, std::nullopt, engine}, Case{HttpMethod::Post, std::nullopt, engine},
        Case{HttpMethod::Post, "{\"a\":1}", with_type}, Case{HttpMethod::Post, big, with_type},
        Case{HttpMethod::Put, "{}", with_type}, Case{HttpMethod::Patch, "{}", with_type},
        Case{HttpMethod::Delete, std::nullopt, engine}, Case{HttpMethod::Delete, "x", with_type}}) {
    SCOPED_TRACE(std::format("{} with {} body bytes", to_string(c.method), c.body ? c.body->size() : 0));
    auto r = fetch(*t, request(c.method, P().url("https", "/echo"), c.headers, c.body));
    ASSERT_TRUE(r) << to_string(r.error());
    Echoed e = parse_echo(r->body);
    EXPECT_TRUE(e.request_line.starts_with(std::string(to_string(c.method)) + " /echo HTTP/1.1"))
        << e.request_line;
    EXPECT_EQ(e.body, c.body.value_or(""));
    HeaderList sent;
    // Only host and content-length are set aside as the client's own. Everything else must equal
    // the engine's list exactly, so an added user agent, content type or expect header fails the
    // comparison.
    for (const auto& h : e.headers) {
      if (h.first != "host" && h.first != "content-length") sent.push_back(h);
    }
    EXPECT_EQ(sent, c.headers);
    EXPECT_EQ(e.values("host"), std::vector<std::string>{"127.0.0.1:" + std::to_string(P().port("https"))});
    // The length is checked only when there is a body. Without one the filter above has removed
    // the field, so the test accepts a request with or without it.
    if (c.body) {
      EXPECT_EQ(e.values("content-length"), std::vector<std::string>{std::to_string(c.body->size())});
    }
  }
  // Without an accept header of the engine's the client's "*/*" goes out.
  auto bare = fetch(*t, request(HttpMethod::Get, P().url("https", "/echo")));
  ASSERT_TRUE(bare);
  EXPECT_EQ(parse_echo(bare->body).values("accept"), std::vector<std::string>{"*/*"});
}

TEST(Http, ResponseHeadersAreThoseOfTheFinalResponseGroupedByName) {
  auto t = http();
  auto r = fetch(*t, request(HttpMethod::Get, P().url("https", "/headers")));
  ASSERT_TRUE(r) << to_string(r.error());
  // The whole list is compared, including its order: both x-dup values stay separate and in
  // sequence, and blanks around a value are gone while the tab inside one is kept.
  HeaderList expected = {{"x-dup", "one"},  {"x-dup", "two"},      {"x-other", "x"},       {"x-bin", ""},
                         {"x-tab", "a\tb"}, {"x-space", "padded"}, {"content-length", "2"}};
  EXPECT_EQ(r->headers, expected);
  auto interim = fetch(*t, request(HttpMethod::Get, P().url("https", "/continue")));
  ASSERT_TRUE(interim) << to_string(interim.error());
  EXPECT_EQ(interim->status, 200);
  EXPECT_EQ(interim->body, "final");
  // An exact list again, so a header that came with the interim response would make the comparison
  // fail.
  EXPECT_EQ(interim->headers, (HeaderList{{"x-final", "yes"}, {"content-length", "5"}}));
}

TEST(Http, AHeaderThatIsNotValidHttpFailsTheRequestBeforeAnythingIsSent) {
  auto t = http();
  struct Case {
    std::string name, value;
  };
  // The cases cover names that are not HTTP tokens and values with control characters. The value
  // with a NUL is built with the explicit length 7, six letters and the NUL, because a plain
  // literal would end before it.
  for (const Case& c :
       {Case{"bad name", "v"}, Case{"", "v"}, Case{"x(y)", "v"}, Case{"authorization", "s3cret\nx: y"},
        Case{"authorization", "s3cret\r"}, Case{"authorization", std::string("s3cret\0", 7)},
        Case{"authorization", "s3cret\x7f"}, Case{"authorization", "s3cret\x01"}}) {
    SCOPED_TRACE(c.name);
    std::string id = next_id("bad-header-");
    auto r = fetch(*t, request(HttpMethod::Get, P().url("https", "/hold?id=" + id), {{c.name, c.value}}), 5s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, TransportError::Kind::Other);
    // For the empty name the test looks for the general message, since searching for an empty
    // string succeeds in any text.
    EXPECT_NE(r.error().text.find(c.name.empty() ? "invalid header name" : c.name), std::string::npos)
        << r.error().text;
    // The message names the header but must not contain its value, which may be a credential that
    // would otherwise end up in logs.
    EXPECT_EQ(r.error().text.find("s3cret"), std::string::npos) << r.error().text;
    // The hold path announces each request it receives with its id. No such line was seen, so the
    // refusal came before the request reached the server.
    EXPECT_FALSE(P().events().seen("holding " + id));
  }
}

TEST(Http, FailuresMapToConnectTimeoutOrOther) {
  struct Case {
    std::string name;
    std::string url;
    TransportError::Kind kind;
    HttpLimits limits = {};
  };
  // Short limits keep the three timeout cases fast. They are far below the 20 s that fetch waits,
  // so the transport's own limit must be what ends the request.
  HttpLimits quick{.connect = 300ms, .total = 1000ms};
  std::string closed = "https://127.0.0.1:" + std::to_string(peers::free_port()) + "/";
  // Certificate and TLS version failures count as Connect, like a refused connection, but a
  // handshake that is never answered counts as Timeout. Addresses the client cannot use are Other,
  // because no connection was tried.
  for (const Case& c : {
           Case{"closed port", closed, TransportError::Kind::Connect},
           Case{"wrong host name", P().url("wrongname", "/small"), TransportError::Kind::Connect},
           Case{"unknown CA", P().url("otherca", "/small"), TransportError::Kind::Connect},
           Case{"TLS 1.1 only", P().url("tls11", "/small"), TransportError::Kind::Connect},
           Case{"TLS hello never answered", P().url("silent", "/"), TransportError::Kind::Timeout, quick},
           Case{"head never sent", P().url("https", "/hold?id=" + next_id("head-")),
                TransportError::Kind::Timeout, quick},
           Case{"body stalls", P().url("https", "/stall-body?id=" + next_id("body-")),
                TransportError::Kind::Timeout, quick},
           Case{"address not parsable", "http://exa mple/", TransportError::Kind::Other},
           Case{"no scheme", "127.0.0.1/echo", TransportError::Kind::Other},
           Case{"not http", "ftp://127.0.0.1/", TransportError::Kind::Other},
       }) {
    SCOPED_TRACE(c.name);
    auto t = http(c.limits);
    auto r = fetch(*t, request(HttpMethod::Get, c.url));
    ASSERT_FALSE(r) << r->status;
    EXPECT_EQ(r.error().kind, c.kind) << to_string(r.error());
    if (c.kind != TransportError::Kind::Timeout) {
      EXPECT_FALSE(r.error().text.empty());
    }
    // Error texts must stay on one line, whatever the client library put into them.
    EXPECT_EQ(r.error().text.find('\n'), std::string::npos);
  }
}

// The limit is the largest size still accepted: 100,000 bytes pass whole, 100,001 fail with a text
// that names the limit. The default is 64 << 20, or 67,108,864 bytes.
TEST(Http, TheBodyLimitIsInclusive) {
  auto t = http(HttpLimits{.max_body = 100'000});
  auto at = fetch(*t, request(HttpMethod::Get, P().url("https", "/big?n=100000")));
  ASSERT_TRUE(at) << to_string(at.error());
  EXPECT_EQ(at->body, std::string(100'000, 'x'));
  auto over = fetch(*t, request(HttpMethod::Get, P().url("https", "/big?n=100001")));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), TransportError::other("response body larger than 100000 bytes"));
  EXPECT_EQ(HttpLimits{}.max_body, std::size_t{64} << 20);
}

// The body's buffer: as announced when a length is given, and never above the cap when it grows.
TEST(Http, TheBodyBufferIsBoundedByTheCap) {
  auto t = http(HttpLimits{.max_body = 100'000});
  auto announced = fetch(*t, request(HttpMethod::Get, P().url("https", "/big?n=70000")));
  ASSERT_TRUE(announced) << to_string(announced.error());
  EXPECT_EQ(announced->body.size(), 70'000u);
  // With an announced length the buffer is reserved once at exactly that size, so capacity equals
  // size and nothing is wasted.
  EXPECT_EQ(announced->body.capacity(), 70'000u);
  // A chunked body has no announced length, so the buffer has to grow. Plain doubling would pass
  // the cap: from 65,536 the next step is 131,072, although 70,000 bytes would fit. The capacity
  // check makes sure that growth is held at 100,000.
  for (int n : {70'000, 100'000}) {
    auto chunked = fetch(*t, request(HttpMethod::Get, P().url("https", std::format("/chunked?n={}", n))));
    ASSERT_TRUE(chunked) << to_string(chunked.error());
    EXPECT_EQ(chunked->body, std::string(static_cast<std::size_t>(n), 'c'));
    EXPECT_LE(chunked->body.capacity(), 100'000u);
  }
  auto over = fetch(*t, request(HttpMethod::Get, P().url("https", "/chunked?n=100001")));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), TransportError::other("response body larger than 100000 bytes"));
}

TEST(Http, ContentLengthsThatDisagreeAreRefusedAtOnce) {
  auto t = http();
  // Only the success flag of an expected response is used, so the empty response for the equal
  // lengths is just a marker. Disagreeing lengths must match the expected error in full.
  struct Case {
    const char* fields;
    HttpResult result;
  } cases[] = {
      {"5-7", std::unexpected(TransportError::other("conflicting Content-Length values"))},
      {"5,7", std::unexpected(TransportError::other("conflicting Content-Length values"))},
      {"5-5", HttpResponse{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    auto start = Clock::now();
    auto r =
        fetch(*t, request(HttpMethod::Get, P().url("https", std::format("/lengths?fields={}", c.fields))));
    // The default total limit is 30 s, so an answer within 10 s shows that the lengths were judged
    // directly and the request did not simply run into its time limit.
    EXPECT_LT(Clock::now() - start, 10s);
    if (!c.result) {
      EXPECT_EQ(r, c.result);
    } else {
      ASSERT_TRUE(r) << to_string(r.error());
      EXPECT_EQ(r->body, "hello");
    }
  }
}

TEST(Http, ServerNameIsSentAndCheckedForAHostName) {
  auto t = http();
  // The address uses localhost because TLS sends a server name only for host names, not for IP
  // addresses. The wrongname certificate below comes from the trusted CA, so nothing but the name
  // check can refuse it.
  auto r = fetch(
      *t, request(HttpMethod::Get, "https://localhost:" + std::to_string(P().port("https")) + "/small"));
  ASSERT_TRUE(r) << to_string(r.error());
  EXPECT_TRUE(P().events().wait_for("sni https localhost", 5s));
  auto wrong = fetch(
      *t, request(HttpMethod::Get, "https://localhost:" + std::to_string(P().port("wrongname")) + "/small"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, TransportError::Kind::Connect);
}

TEST(Http, ADroppedRequestStopsAndReportsNothing) {
  auto t = http();
  std::size_t before = in_flight();
  std::string id = next_id("dropped-");
  TestLoop loop;
  JoinHandle handle;
  auto out = loop.start(t->execute(request(HttpMethod::Get, P().url("https", "/hold?id=" + id))), &handle);
  // The request is cancelled only once the server reports that it holds it. This makes sure that a
  // live connection is interrupted, not a request that was still waiting to start.
  ASSERT_TRUE(pump_until(
      loop, [&] { return P().events().seen("holding " + id); }, 10s));
  handle.cancel();
  // The connection of the request closes: its I/O stopped.
  EXPECT_TRUE(P().events().wait_for("closed " + id, 5s));
  EXPECT_TRUE(pump_until(
      loop, [&] { return in_flight() <= before; }, 5s));
  EXPECT_FALSE(loop.executor.wait_and_run_one(200ms));
  EXPECT_FALSE(out->has_value());
  // The client goes on serving.
  auto r = fetch(*t, request(HttpMethod::Get, P().url("https", "/small")));
  ASSERT_TRUE(r) << to_string(r.error());
}

std::size_t connections_of(HttpTransport& t, const std::string& listener) {
  auto r = fetch(t, request(HttpMethod::Get, P().url(listener, "/stats")));
  if (!r || !r->body.starts_with("connections=")) return 0;
  // The prefix "connections=" is 12 characters long, so the number starts at index 12. A failed
  // request or an unexpected body gives 0.
  return std::stoul(r->body.substr(12));
}

TEST(Http, ConcurrentRequestsShareOnePoolOfConnections) {
  auto t = http();
  std::size_t before = connections_of(*t, "https");
  TestLoop loop;
  std::vector<std::shared_ptr<std::optional<HttpResult>>> results;
  // Each round waits for its eight requests before the next begins, so connections can return to
  // the pool. 32 requests then need at most eight new connections; a client that opened one for
  // each request would reach 32.
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 8; ++i)
      results.push_back(loop.start(t->execute(request(HttpMethod::Get, P().url("https", "/small")))));
    ASSERT_TRUE(pump_until(
        loop,
        [&] { return std::all_of(results.begin(), results.end(), [](auto& r) { return r->has_value(); }); },
        20s));
  }
  for (auto& r : results) {
    ASSERT_TRUE(**r) << to_string((*r)->error());
    EXPECT_EQ((**r)->body, "ok");
  }
  EXPECT_LE(connections_of(*t, "https") - before, 8u);
}

// Proxies come from the environment in both spellings; NO_PROXY exempts a host. The proxy's own
// answer to CONNECT never shows among the response headers.
TEST(Http, ProxiesFromTheEnvironment) {
  auto proxy = peers::Proxy::start(P().dir().path());
  ASSERT_TRUE(proxy) << "tinyproxy did not start";
  // Counts how often the text occurs in the log. The log grows through all cases, so each case
  // compares the count before its request with the count after it.
  auto count = [&](const std::string& needle) {
    std::string log = proxy->log();
    std::size_t n = 0;
    for (std::size_t pos = log.find(needle); pos != std::string::npos; pos = log.find(needle, pos + 1)) ++n;
    return n;
  };
  // An https address makes the client ask the proxy for a tunnel with CONNECT, while plain http
  // sends the proxy a GET with the full address. The log line to look for therefore depends on the
  // scheme.
  std::string tunnel = "CONNECT 127.0.0.1:" + std::to_string(P().port("https"));
  std::string forward = "GET http://127.0.0.1:" + std::to_string(P().port("http")) + "/echo";
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string listener;
    std::string needle;
    bool proxied;
  };
  std::string p = proxy->url();
  for (const Case& c :
       {Case{{{"HTTPS_PROXY", p}}, "https", tunnel, true}, Case{{{"https_proxy", p}}, "https", tunnel, true},
        Case{{{"ALL_PROXY", p}}, "https", tunnel, true}, Case{{{"all_proxy", p}}, "http", forward, true},
        Case{{{"HTTP_PROXY", p}}, "http", forward, true}, Case{{{"http_proxy", p}}, "http", forward, true},
        Case{{{"HTTP_PROXY", p}}, "https", tunnel, false},
        Case{{{"HTTPS_PROXY", p}, {"NO_PROXY", "127.0.0.1"}}, "https", tunnel, false},
        Case{{{"http_proxy", p}, {"no_proxy", "localhost,127.0.0.1"}}, "http", forward, false}}) {
    std::string trace;
    for (const auto& [k, v] : c.env) trace += k + " ";
    SCOPED_TRACE(trace + c.listener);
    std::shared_ptr<RuntimeHttpTransport> t;
    {
      // The scope ends before the request is sent. A proxied case can pass only if the transport
      // took over the proxy settings when it was created, so later changes to the environment do
      // not matter to it.
      EnvScope env;
      for (const auto& [k, v] : c.env) env.set(k, v);
      t = http();
    }
    ASSERT_TRUE(t);
    std::size_t before = count(c.needle);
    auto r =
        fetch(*t, request(HttpMethod::Get, P().url(c.listener, "/echo"), {{"accept", "application/json"}}));
    ASSERT_TRUE(r) << to_string(r.error());
    EXPECT_EQ(r->status, 200);
    for (const auto& [name, value] : r->headers) EXPECT_NE(name, "proxy-agent");
    // Exactly one new log line is expected when the proxy applies and none otherwise. The negative
    // cases matter too: an HTTP_PROXY must not be used for https, and an exempt host must be
    // reached directly.
    EXPECT_EQ(count(c.needle) - before, c.proxied ? 1u : 0u) << proxy->log();
  }
}

// --- timer

TEST(Timer, SleepsForItsDurationAndZeroCompletesAtOnce) {
  auto timer = RuntimeTimer::create();
  ASSERT_TRUE(timer) << to_string(timer.error());
  TestLoop loop;
  ASSERT_TRUE(await_for(loop, (*timer)->sleep(0), 2s));
  auto start = Clock::now();
  ASSERT_TRUE(await_for(loop, (*timer)->sleep(1500), 5s));
  auto elapsed = Clock::now() - start;
  // A sleep may end late but never early, so the lower bound is exact and the upper one leaves
  // half a second for scheduling.
  EXPECT_GE(elapsed, 1500ms);
  EXPECT_LT(elapsed, 2000ms);
  // Far longer than the clock could count does not wrap into an immediate wake.
  std::size_t before = in_flight();
  JoinHandle handle;
  // The largest 64-bit count of milliseconds is about 585 million years, while a signed 64-bit
  // count of nanoseconds ends at about 292. An unchecked conversion would overflow and could give
  // a time in the past.
  auto out = loop.start((*timer)->sleep(~std::uint64_t{0}), &handle);
  EXPECT_FALSE(pump_until(loop, [&] { return out->has_value(); }, 200ms));
  // Nobody will wait for this sleep, so it is cancelled and the count checked; otherwise it would
  // stay in the shared run time and raise the readings of later tests.
  handle.cancel();
  EXPECT_TRUE(pump_until(loop, [&] { return in_flight() <= before; }, 5s));
}

TEST(Timer, ADroppedSleepLeavesNothingRunning) {
  auto timer = *RuntimeTimer::create();
  std::size_t before = in_flight();
  TestLoop loop;
  JoinHandle handle;
  auto out = loop.start(timer->sleep(30'000), &handle);
  ASSERT_TRUE(pump_until(
      loop, [&] { return in_flight() > before; }, 5s));
  std::this_thread::sleep_for(100ms);
  handle.cancel();
  EXPECT_TRUE(pump_until(
      loop, [&] { return in_flight() <= before; }, 5s));
  EXPECT_FALSE(loop.executor.wait_and_run_one(200ms));
  EXPECT_FALSE(out->has_value());
}

// --- WebSocket

std::shared_ptr<RuntimeWsConnector> connector(WsLimits limits = {}) {
  auto c = RuntimeWsConnector::create(limits);
  EXPECT_TRUE(c) << (c ? "" : to_string(c.error()));
  return c ? *c : nullptr;
}

// One socket driven from its own test loop.
struct Ws {
  // The connector is not kept, and the tests pass a temporary one, so the socket must go on
  // working without its caller holding the connector. The socket is declared after the loop and is
  // therefore destroyed before it.
  explicit Ws(std::shared_ptr<WsConnector> c) : socket(c->open()) {}
  WsResult<void> connect(std::string url, HeaderList headers = {}, milliseconds limit = 20s) {
    auto r = await_for(loop, socket->connect(std::move(url), std::move(headers)), limit);
    // When the wait runs out the error is Other, with a text the transport's own errors are not
    // expected to have, so it cannot be mistaken for a connect failure or a closed connection.
    return r ? *r : WsResult<void>(std::unexpected(WsError::other("the test gave up waiting")));
  }
  WsResult<void> send(WsMessage m, milliseconds limit = 20s) {
    auto r = await_for(loop, socket->send(std::move(m)), limit);
    return r ? *r : WsResult<void>(std::unexpected(WsError::other("the test gave up waiting")));
  }
  WsResult<WsMessage> recv(milliseconds limit = 20s) {
    auto r = await_for(loop, socket->recv(), limit);
    return r ? *r : WsResult<WsMessage>(std::unexpected(WsError::other("the test gave up waiting")));
  }
  WsResult<void> close(std::uint16_t code, std::string reason, milliseconds limit = 20s) {
    auto r = await_for(loop, socket->close(code, std::move(reason)), limit);
    return r ? *r : WsResult<void>(std::unexpected(WsError::other("the test gave up waiting")));
  }
  TestLoop loop;
  std::shared_ptr<WsSocket> socket;
};

std::string wss(std::string_view path) { return P().url("wss", path); }

TEST(Ws, WithoutAConnectionSendAndRecvFailAndCloseSucceeds) {
  Ws ws(connector());
  auto sent = ws.send(WsMessage::text("x"));
  ASSERT_FALSE(sent);
  // The WebSocket standard reserves 1006 for a connection that ended without a close frame. It is
  // never sent over the wire, so it suits errors that are produced locally.
  EXPECT_EQ(sent.error(), WsError::closed(1006, "not connected"));
  EXPECT_EQ(to_string(sent.error()), "websocket closed (1006): not connected");
  auto got = ws.recv();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), WsError::closed(1006, "not connected"));
  // Closing without a connection succeeds, so callers can clean up without first asking whether a
  // connection exists.
  EXPECT_TRUE(ws.close(1000, "reconnect"));
}

TEST(Ws, OpensWithTheExtraHeadersAndCarriesTextAndBinary) {
  for (std::string listener : {"wss", "ws"}) {
    SCOPED_TRACE(listener);
    Ws ws(connector());
    std::string id = next_id("h-");
    // Names are compared without regard to case and the last value wins: x-dup goes out once, with
    // "second". This differs from the HTTP transport, which sends repeated names each time they
    // occur.
    ASSERT_OK(ws.connect(P().url(listener, "/headers?id=" + id), {{"x-nimbet-bearer", "token-1"},
                                                                  {"x-dup", "first"},
                                                                  {"X-Dup", "second"},
                                                                  {"x-high", "caf\xc3\xa9"}}));
    // The first message on this path is the upgrade request as the server received it, so
    // parse_echo can take it apart like the body of an HTTP echo.
    auto head = ws.recv();
    ASSERT_TRUE(head) << to_string(head.error());
    ASSERT_EQ(head->kind, WsMessage::Kind::Binary);
    Echoed e = parse_echo(head->data);
    EXPECT_TRUE(e.request_line.starts_with("GET /headers?id=")) << e.request_line;
    EXPECT_EQ(e.values("x-nimbet-bearer"), std::vector<std::string>{"token-1"});
    EXPECT_EQ(e.values("x-dup"), std::vector<std::string>{"second"});
    EXPECT_EQ(e.values("x-high"), std::vector<std::string>{"caf\xc3\xa9"});
    EXPECT_EQ(e.values("host"), std::vector<std::string>{"127.0.0.1:" + std::to_string(P().port(listener))});
    EXPECT_EQ(e.values("upgrade"), std::vector<std::string>{"websocket"});
    EXPECT_EQ(e.values("sec-websocket-version"), std::vector<std::string>{"13"});
    // The client must not add a user agent, a subprotocol or an extension that the caller did not
    // ask for.
    EXPECT_TRUE(e.values("user-agent").empty());
    EXPECT_TRUE(e.values("sec-websocket-protocol").empty());
    EXPECT_TRUE(e.values("sec-websocket-extensions").empty());

    ASSERT_OK(ws.send(WsMessage::text("hello")));
    EXPECT_EQ(ws.recv(), WsMessage::text("hello"));
    // The length is given explicitly because the data starts with a NUL byte, at which a plain
    // literal would end.
    ASSERT_OK(ws.send(WsMessage::binary(std::string("\0\x01\xff", 3))));
    EXPECT_EQ(ws.recv(), WsMessage::binary(std::string("\0\x01\xff", 3)));
    std::string large(1 << 20, 'L');
    ASSERT_OK(ws.send(WsMessage::text(large)));
    EXPECT_EQ(ws.recv(), WsMessage::text(large));
    // 1 << 20 is 1,048,576 bytes. The server's line shows that the text went out as one frame and
    // was not split into fragments; the echo alone would not reveal that.
    EXPECT_TRUE(P().events().wait_for("ws-message " + id + " 1 1048576 frames=1", 5s));
  }
}

TEST(Ws, ServerNameIsSentAndCheckedForAHostName) {
  Ws ws(connector());
  ASSERT_OK(ws.connect("wss://localhost:" + std::to_string(P().port("wss")) + "/echo?id=" + next_id("sni-")));
  EXPECT_TRUE(P().events().wait_for("sni wss localhost", 5s));
  Ws wrong(connector());
  auto r = wrong.connect("wss://localhost:" + std::to_string(P().port("wrongname")) + "/echo");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, WsError::Kind::ConnectFailed);
}

TEST(Ws, PingsAreAnsweredAndNeverDelivered) {
  Ws ws(connector());
  ASSERT_OK(ws.connect(wss("/ping?id=" + next_id("ping-"))));
  // The first message received is the server's report of the pong. Had the ping been delivered as
  // a message, it would have come first and failed the comparison.
  EXPECT_EQ(ws.recv(), WsMessage::text("pong:hi"));
}

TEST(Ws, ABurstArrivesWholeAndInOrderThroughTheBoundedQueue) {
  Ws ws(connector());
  ASSERT_OK(ws.connect(wss("/burst?n=200&id=" + next_id("burst-"))));
  // Let the reader fill its queue and stop before anything is received.
  std::this_thread::sleep_for(300ms);
  // Messages must come out numbered 0 to 199. A gap would mean that a full queue dropped one, and
  // a stall that the reader did not resume once there was room again.
  for (int i = 0; i < 200; ++i) {
    auto m = ws.recv();
    ASSERT_TRUE(m) << to_string(m.error());
    ASSERT_EQ(m->data, "m" + std::to_string(i));
  }
}

TEST(Ws, CloseSendsOneCloseFrameAndTheConnectionIsGone) {
  Ws ws(connector());
  std::string id = next_id("close-");
  ASSERT_OK(ws.connect(wss("/echo?id=" + id)));
  ASSERT_OK(ws.close(1000, "reconnect"));
  EXPECT_TRUE(P().events().wait_for("ws-close " + id + " 1000 reconnect", 5s));
  EXPECT_EQ(ws.send(WsMessage::text("x")).error(), WsError::closed(1006, "not connected"));
  EXPECT_EQ(ws.recv().error(), WsError::closed(1006, "not connected"));
  EXPECT_TRUE(ws.close(1000, "again"));
}

// A peer that never answers the close frame does not hold the close up: it is done once the frame
// is written.
TEST(Ws, CloseDoesNotWaitForThePeersAnswer) {
  Ws ws(connector());
  std::string id = next_id("silent-close-");
  ASSERT_OK(ws.connect(wss("/noread?id=" + id)));
  auto start = Clock::now();
  ASSERT_OK(ws.close(1000, "superseded"));
  // The bound lies well under the 30 s default limit for closing, so a close that waited for the
  // silent peer until its limit would fail here.
  EXPECT_LT(Clock::now() - start, 10s);
}

TEST(Ws, TheServerEndingTheConnectionReachesRecvOnceThenReplaced) {
  struct Case {
    std::string path;
    std::optional<WsMessage> first;
    WsError error;
    bool closed_by_frame;
  };
  // The code and reason of a close frame are passed on as sent. The standard uses 1005 for a close
  // frame without a code and 1006 for a connection that ended without a frame, so a caller can
  // tell the two apart.
  for (const Case& c : {Case{"/close?code=4001&reason=bye", std::nullopt, WsError::closed(4001, "bye"), true},
                        Case{"/close?code=1000", std::nullopt, WsError::closed(1000, ""), true},
                        Case{"/close-empty", std::nullopt, WsError::closed(1005, ""), true},
                        Case{"/drop", std::nullopt, WsError::closed(1006, "connection dropped"), false},
                        Case{"/drop?say=last", WsMessage::text("last"),
                             WsError::closed(1006, "connection dropped"), false}}) {
    SCOPED_TRACE(c.path);
    Ws ws(connector());
    ASSERT_OK(ws.connect(
        wss(c.path + (c.path.find('?') == std::string::npos ? "?" : "&") + "id=" + next_id("end-"))));
    if (c.first) {
      EXPECT_EQ(ws.recv(), *c.first);
    }
    auto end = ws.recv();
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error(), c.error);
    // The real cause is given out once; a further receive gets the general text. A caller has to
    // keep the first error if it needs the reason later.
    EXPECT_EQ(ws.recv().error(), WsError::closed(1006, "connection replaced"));
    // After a close frame the connection is known to be closed and the send error is fixed. After
    // a bare drop the test asks only that sending fails, without tying it to a certain text.
    if (c.closed_by_frame) {
      EXPECT_EQ(ws.send(WsMessage::text("x")).error(), WsError::closed(1006, "connection closed"));
    }
    EXPECT_FALSE(ws.send(WsMessage::text("x")));
    EXPECT_TRUE(ws.close(1000, "reconnect"));
  }
}

// A peer that breaks the protocol and goes on sending: the receive reports what was broken, not how
// the stream under the connection ended afterwards.
TEST(Ws, APeerBreakingTheProtocolIsReportedByTheCause) {
  struct Case {
    std::string path;
    WsError error;
  };
  for (const std::string listener : {"wss", "ws"}) {
    // 1,001 bytes is one more than the limit set below, so this is the smallest message that must
    // be refused. Both listeners are used because TLS and plain streams can report their end in
    // different ways.
    for (const Case& c :
         {Case{"/oversize?n=1001",
               WsError::other("The WebSocket message exceeded the locally configured limit")},
          Case{"/badutf8", WsError::other("The WebSocket frame payload was not valid utf8")}}) {
      SCOPED_TRACE(listener + c.path);
      Ws ws(connector(WsLimits{.max_message = 1000}));
      ASSERT_OK(ws.connect(P().url(listener, c.path + (c.path.find('?') == std::string::npos ? "?" : "&") +
                                                 "id=" + next_id("broken-"))));
      auto end = ws.recv();
      ASSERT_FALSE(end);
      EXPECT_EQ(end.error(), c.error);
      EXPECT_TRUE(ws.close(1000, "reconnect"));
    }
  }
  // At the limit a message still arrives.
  Ws ws(connector(WsLimits{.max_message = 1000}));
  ASSERT_OK(ws.connect(wss("/echo?id=" + next_id("limit-"))));
  ASSERT_OK(ws.send(WsMessage::text(std::string(1000, 'm'))));
  EXPECT_EQ(ws.recv(), WsMessage::text(std::string(1000, 'm')));
}

TEST(Ws, ASecondConnectDropsTheFirstAndEndsItsReceive) {
  Ws ws(connector());
  std::string first = next_id("first-");
  ASSERT_OK(ws.connect(wss("/echo?id=" + first)));
  auto waiting = ws.loop.start(ws.socket->recv());
  // Runs the queued start of the receive so that it is already waiting on the first connection
  // when the second connect begins.
  ws.loop.run();
  ASSERT_OK(ws.connect(wss("/echo?id=" + next_id("second-"))));
  ASSERT_TRUE(pump_until(
      ws.loop, [&] { return waiting->has_value(); }, 5s));
  EXPECT_EQ(**waiting, WsResult<WsMessage>(std::unexpected(WsError::closed(1006, "connection replaced"))));
  // The replaced connection must really be closed on the server's side, not just forgotten by the
  // socket.
  EXPECT_TRUE(P().events().wait_for("ws-eof " + first, 5s));
  ASSERT_OK(ws.send(WsMessage::text("on the new one")));
  EXPECT_EQ(ws.recv(), WsMessage::text("on the new one"));
}

TEST(Ws, ADroppedReceiveLosesNoMessageAndADroppedSocketEndsItsConnection) {
  std::string id = next_id("drop-recv-");
  {
    // The inner block ends the life of the socket while its connection is still open. The check
    // after the block then shows that destroying it closed the connection, without any call to
    // close.
    Ws ws(connector());
    ASSERT_OK(ws.connect(wss("/echo?id=" + id)));
    JoinHandle handle;
    auto dropped = ws.loop.start(ws.socket->recv(), &handle);
    ws.loop.run();
    // The receive is dropped while it waits. The message sent next must go to the following
    // receive; if the dropped one still took it, that receive would wait in vain.
    handle.cancel();
    ASSERT_OK(ws.send(WsMessage::text("kept")));
    EXPECT_EQ(ws.recv(), WsMessage::text("kept"));
    EXPECT_FALSE(dropped->has_value());
  }
  EXPECT_TRUE(P().events().wait_for("ws-eof " + id, 5s));
}

TEST(Ws, ConnectFailures) {
  struct Case {
    std::string name;
    std::string url;
    HeaderList headers;
    std::string text;  // empty: any text of the client's
  };
  // Only the opening is shortened, which keeps the two cases that are never answered fast. Their
  // expected text is the transport's own message for this limit.
  WsLimits quick{.connect = 300ms};
  std::string closed = "wss://127.0.0.1:" + std::to_string(peers::free_port()) + "/";
  for (const Case& c : {
           Case{"bad header name",
                wss("/echo?id=" + next_id("n-")),
                {{"x-nimbet-bearer", "t"}, {"bad name", "v"}},
                "invalid header name: bad name"},
           Case{"line feed in a value",
                wss("/echo?id=" + next_id("v-")),
                {{"x-nimbet-bearer", "s3cret\nx: y"}},
                "invalid value for header: x-nimbet-bearer"},
           Case{"DEL in a value",
                wss("/echo?id=" + next_id("v-")),
                {{"x-nimbet-bearer", "s3cret\x7f"}},
                "invalid value for header: x-nimbet-bearer"},
           Case{"not a WebSocket address", P().url("https", "/"), {}, ""},
           Case{"no host", "wss:///path", {}, "the address has no host"},
           Case{"closed port", closed, {}, ""},
           Case{"wrong host name", "wss://127.0.0.1:" + std::to_string(P().port("wrongname")) + "/", {}, ""},
           Case{"unknown CA", "wss://127.0.0.1:" + std::to_string(P().port("otherca")) + "/", {}, ""},
           Case{"handshake refused", wss("/reject?id=" + next_id("r-")), {}, ""},
           Case{"handshake never answered", wss("/hang?id=" + next_id("hang-")), {}, "connect timed out"},
           Case{"TLS never answered",
                "wss://127.0.0.1:" + std::to_string(P().port("silent")) + "/",
                {},
                "connect timed out"},
       }) {
    SCOPED_TRACE(c.name);
    Ws ws(connector(quick));
    auto r = ws.connect(c.url, c.headers);
    ASSERT_FALSE(r);
    // All causes share one kind, from a bad header to a certificate that is not trusted, so a
    // caller needs to handle only one case for an opening that failed.
    EXPECT_EQ(r.error().kind, WsError::Kind::ConnectFailed) << to_string(r.error());
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().text, c.text);
    }
    EXPECT_FALSE(r.error().text.empty());
    EXPECT_EQ(r.error().text.find("s3cret"), std::string::npos);
    // A failed connect leaves the socket as if it had never been connected, with the same error
    // for sending as a new one.
    EXPECT_EQ(ws.send(WsMessage::text("x")).error(), WsError::closed(1006, "not connected"));
  }
}

// The connect limit covers the opening only: it must not fire into the open connection later.
TEST(Ws, TheConnectLimitIsDisarmedOnceOpen) {
  Ws ws(connector(WsLimits{.connect = 500ms}));
  ASSERT_OK(ws.connect(wss("/echo?id=" + next_id("armed-"))));
  // 800 ms is longer than the 500 ms connect limit, so a timer that was still armed would have
  // ended the connection before the send.
  std::this_thread::sleep_for(800ms);
  ASSERT_OK(ws.send(WsMessage::text("still open")));
  EXPECT_EQ(ws.recv(), WsMessage::text("still open"));
}

TEST(Ws, ASendThatCannotBeWrittenTimesOut) {
  Ws ws(connector(WsLimits{.send = 500ms, .close = 500ms}));
  ASSERT_OK(ws.connect(wss("/noread?id=" + next_id("stuck-"))));
  // The peer does not read, so the 16 MiB fill the socket buffers and the write cannot finish. The
  // wait of 10 s is far above the send limit of 500 ms, so the error must come from that limit.
  auto first = ws.send(WsMessage::binary(std::string(16 << 20, 'z')), 10s);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), WsError::other("send timed out"));
  // A message queued after the stuck one gets the same error and does not wait for ever. Closing
  // still succeeds, although the close frame cannot be written either.
  EXPECT_EQ(ws.send(WsMessage::text("behind it"), 10s).error(), WsError::other("send timed out"));
  EXPECT_TRUE(ws.close(1000, "reconnect", 10s));
}

TEST(Ws, ADroppedConnectIsCancelled) {
  Ws ws(connector());
  std::size_t before = in_flight();
  std::string id = next_id("dropped-connect-");
  JoinHandle handle;
  auto out = ws.loop.start(ws.socket->connect(wss("/hang?id=" + id), {}), &handle);
  // Waits until the server has seen the upgrade request, so the cancellation meets a handshake in
  // progress. The count must then fall back, and the socket must behave as if it had never
  // connected.
  ASSERT_TRUE(pump_until(
      ws.loop, [&] { return P().events().seen("ws-request " + id); }, 5s));
  handle.cancel();
  EXPECT_TRUE(pump_until(
      ws.loop, [&] { return in_flight() <= before; }, 5s));
  EXPECT_FALSE(ws.loop.executor.wait_and_run_one(200ms));
  EXPECT_FALSE(out->has_value());
  EXPECT_EQ(ws.send(WsMessage::text("x")).error(), WsError::closed(1006, "not connected"));
}

// --- the real limits

TEST(Limits, ConnectTenSecondsAndTotalThirtySeconds) {
  // Pins the default values, so that a change to them has to be made here as well. The rest of the
  // test measures the connect and total limits with real waiting.
  EXPECT_EQ(HttpLimits{},
            (HttpLimits{.connect = 10'000ms, .total = 30'000ms, .max_body = std::size_t{64} << 20}));
  EXPECT_EQ(WsLimits{}, (WsLimits{.connect = 10'000ms,
                                  .send = 30'000ms,
                                  .close = 30'000ms,
                                  .max_message = std::size_t{16} << 20}));
  auto t = http();
  auto c = connector();
  auto socket = c->open();
  TestLoop loop;
  auto start = Clock::now();
  Clock::time_point hello_done, body_done, ws_done;
  // The three operations run side by side, so the test takes about 30 s, the longest of them, and
  // not the 50 s they would need one after another.
  auto hello = loop.start(t->execute(request(HttpMethod::Get, P().url("silent", "/"))));
  auto body = loop.start(
      t->execute(request(HttpMethod::Get, P().url("https", "/stall-body?id=" + next_id("real-")))));
  auto opening = loop.start(socket->connect(wss("/hang?id=" + next_id("real-hang-")), {}));
  ASSERT_TRUE(pump_until(
      loop,
      [&] {
        auto now = Clock::now();
        // A default time point stands for "not finished yet", so only the first look that finds a
        // result records the time. The condition is tested at least about every 50 ms, so a
        // recorded time is at most slightly late.
        if (hello->has_value() && hello_done == Clock::time_point{}) hello_done = now;
        if (body->has_value() && body_done == Clock::time_point{}) body_done = now;
        if (opening->has_value() && ws_done == Clock::time_point{}) ws_done = now;
        return hello->has_value() && body->has_value() && opening->has_value();
      },
      60s));
  EXPECT_EQ(**hello, HttpResult(std::unexpected(TransportError::timeout())));
  EXPECT_EQ(**body, HttpResult(std::unexpected(TransportError::timeout())));
  EXPECT_EQ(**opening, WsResult<void>(std::unexpected(WsError::connect_failed("connect timed out"))));
  // The lower bounds allow half a second below the nominal limit. The upper bound of 20 s still
  // tells the 10 s connect limit from the 30 s total limit, and the body's lower bound shows that
  // the connect limit does not end a request that is already open.
  EXPECT_GE(hello_done - start, 9'500ms);
  EXPECT_LT(hello_done - start, 20s);
  EXPECT_GE(ws_done - start, 9'500ms);
  EXPECT_LT(ws_done - start, 20s);
  EXPECT_GE(body_done - start, 29'500ms);
  EXPECT_LT(body_done - start, 45s);
}

}  // namespace
}  // namespace nimbet::transport
