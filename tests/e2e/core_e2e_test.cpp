// The real core over the real network transport, on a file store, against the local double of the
// service. The core's tasks run on a manual executor pumped by the test thread; the transport's results
// arrive from its run time's threads as posted jobs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <format>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "alert.hpp"
#include "credentials.hpp"
#include "fixture/double_process.hpp"
#include "http_transport.hpp"
#include "inbox.hpp"
#include "nimbet.hpp"
#include "nimbet_state.hpp"
#include "nimbet/auth.hpp"
#include "nimbet/backoff.hpp"
#include "nimbet/channel.hpp"
#include "nimbet/grant.hpp"
#include "nimbet/history.hpp"
#include "nimbet/registration.hpp"
#include "nimbet/settings_save.hpp"
#include "runtime.hpp"
#include "runtime_timer.hpp"
#include "runtime_ws.hpp"
#include "store/store.hpp"
#include "task/executor.hpp"
#include "task/task.hpp"

namespace nimbet::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using simdjson::dom::element;

// Drives a real core against the double and checks both ends: what the core keeps in its state and
// store, and what the double logged. One environment starts the double before the tests; the
// fixture resets it and builds a new store, credentials and core for each test. Core tasks and
// test conditions share the test thread, so the tasks advance while a test pumps the executor. A
// typical test pushes notifications, calls go_live(), pumps until a condition holds and then
// compares. stop_core() has to come before another start_core(), because it cancels the tasks and
// drops the objects they use.
constexpr std::string_view kDeviceId = "e2e-desktop";
constexpr std::string_view kDeviceName = "e2e host";

// ---- the double, shared by every test

DoubleProcess* g_svc = nullptr;

// Owns the double for the whole test run and sets the process environment the network code reads.
// Tests reach the double through g_svc, which is valid between SetUp() and TearDown().
class DoubleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // A proxy taken from the developer's environment would otherwise get the requests meant for
    // the local double, so both spellings of each variable go.
    for (const char* v :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(v);
    }
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    auto started = DoubleProcess::start();
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a value. The same pattern recurs throughout the tests.
    ASSERT_TRUE(started) << started.error();
    svc_ = std::move(*started);
    g_svc = svc_.get();
    // Only the double's throw-away CA is trusted.
    empty_dir_ = std::filesystem::path(::testing::TempDir()) / std::format("nimbet-e2e-certs-{}", ::getpid());
    // Stays empty on purpose: as the certificate directory it hides the system's own certificates.
    // The process id in its name keeps parallel test runs apart.
    std::filesystem::create_directories(empty_dir_);
    ::setenv("SSL_CERT_FILE", svc_->ca_file().c_str(), 1);
    ::setenv("SSL_CERT_DIR", empty_dir_.c_str(), 1);
  }
  void TearDown() override {
    // Cleared before the double is destroyed, so the global does not point at a dead object.
    g_svc = nullptr;
    svc_.reset();
    // With an error code, a failed removal is ignored instead of throwing out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(empty_dir_, ec);
  }

 private:
  std::unique_ptr<DoubleProcess> svc_;
  std::filesystem::path empty_dir_;
};

// Registration happens during static initialisation, since GoogleTest has to know its environments
// before the tests run. GoogleTest takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new DoubleEnvironment);

// ---- platform seams the application would supply

// The bearer token in memory; everything runs on the test thread.
class MemoryCredentials final : public CredentialStore {
 public:
  Task<CredentialResult<CredentialState>> load() override {
    co_return token ? CredentialState::stored(*token) : CredentialState::empty();
  }
  Task<CredentialResult<void>> save(std::string t) override {
    token = std::move(t);
    co_return CredentialResult<void>{};
  }
  // The counter tells a cleared store from one that held no token to begin with.
  Task<CredentialResult<void>> clear() override {
    token.reset();
    ++clears;
    co_return CredentialResult<void>{};
  }
  // Only notes the reason; the token stays until clear() is called.
  void rejected(AuthFailure reason) override { rejections.push_back(reason); }

  std::optional<std::string> token;
  std::vector<AuthFailure> rejections;
  int clears = 0;
};

// The browser: remembers the address it was asked to open.
class RecordingBrowser final : public UriOpener {
 public:
  // Reports success each time, so a sign-in under test takes the path where the browser opened.
  Task<std::expected<void, std::string>> open_uri(std::string address) override {
    opened.push_back(std::move(address));
    co_return std::expected<void, std::string>{};
  }
  std::vector<std::string> opened;
};

// Records how a sign-in ended. `done` turns true on success and on failure alike, so a test can
// stop waiting in both cases; `failure` then tells them apart, being empty after a success.
class RecordingHost final : public SignInHost {
 public:
  void warn(std::string text) override { warnings.push_back(std::move(text)); }
  void code_issued(const SignInAttempt&, std::string code, std::string) override { codes.push_back(code); }
  bool signed_in(const SignInAttempt&) override {
    done = true;
    return false;
  }
  // Sets `done` as well, otherwise a failed sign-in would show up as a timeout without its reason.
  void sign_in_failed(const SignInAttempt&, const NimbetError& error) override {
    done = true;
    failure = to_string(error);
  }
  void spawn_abandon_cleanup() override { ++cleanups; }

  bool done = false;
  std::optional<std::string> failure;
  std::vector<std::string> warnings;
  std::vector<std::string> codes;
  int cleanups = 0;
};

class RecordingAlerts final : public AlertListener {
 public:
  void alert(Alert a) override { alerts.push_back(std::move(a)); }
  std::vector<Alert> alerts;
};

// ---- reading the double's answers

struct Json {
  simdjson::dom::parser parser;
  element root;
};

// A parse error is recorded as a test failure together with the offending text, but does not stop
// the caller.
std::unique_ptr<Json> parse_json(const std::string& text) {
  auto j = std::make_unique<Json>();
  EXPECT_EQ(j->parser.parse(text).get(j->root), simdjson::SUCCESS) << text;
  return j;
}

// A missing key and a value of another type both give "<absent>", so a comparison fails with a
// readable text instead of an exception.
std::string text_of(element e, std::string_view key) {
  std::string_view v;
  return e[key].get_string().get(v) == simdjson::SUCCESS ? std::string(v) : std::string("<absent>");
}

// Returns nothing for a missing key or a value that is no integer, which keeps a real 0 distinct
// from an absent field.
std::optional<std::int64_t> int_of(element e, std::string_view key) {
  std::int64_t v = 0;
  if (e[key].get_int64().get(v) != simdjson::SUCCESS) return std::nullopt;
  return v;
}

std::optional<bool> bool_of(element e, std::string_view key) {
  bool v = false;
  if (e[key].get_bool().get(v) != simdjson::SUCCESS) return std::nullopt;
  return v;
}

// The array refers to the parsed document, so the caller must hold on to the Json object while
// walking through it.
simdjson::dom::array array_of(element e, std::string_view key) {
  simdjson::dom::array a;
  EXPECT_EQ(e[key].get_array().get(a), simdjson::SUCCESS) << "no list " << key;
  return a;
}

// ---- the fixture: one core per test, the way the application builds and drives it

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops here rather than letting svc() dereference a null pointer.
    ASSERT_NE(g_svc, nullptr) << "the double did not start";
    start_core();
  }

  // GoogleTest calls this even when SetUp() failed, so stop_core() has to cope with a core that
  // was only partly built.
  void TearDown() override { stop_core(); }

  DoubleProcess& svc() { return *g_svc; }

  // A fresh double state, file store, platform objects and core object; no driver runs yet.
  void start_core() {
    auto reset = svc().reset();
    ASSERT_TRUE(reset) << reset.error();
    dir_ = std::filesystem::path(::testing::TempDir()) /
           std::format("nimbet-e2e-{}-{}", ::getpid(), ++store_counter_);
    // Process ids are reused, so a directory of this name may be left over from an earlier run.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    auto opened = Store::open(store_path());
    // Any other outcome of opening counts as a failure, since the tests rely on a store that
    // starts out usable and empty.
    ASSERT_TRUE(std::holds_alternative<StoreOpenOutcome::Opened>(opened.value))
        << opened.reason().value_or("failed");
    store = opened.store();

    auto http = transport::RuntimeHttpTransport::create();
    ASSERT_TRUE(http) << to_string(http.error());
    auto timer = transport::RuntimeTimer::create();
    ASSERT_TRUE(timer) << to_string(timer.error());
    auto ws = transport::RuntimeWsConnector::create();
    ASSERT_TRUE(ws) << to_string(ws.error());
    // Kept by the fixture so that stop_core() can see how many transport operations are still in
    // flight.
    auto runtime = transport::shared_runtime();
    ASSERT_TRUE(runtime) << runtime.error();
    runtime_ = *runtime;

    credentials = std::make_shared<MemoryCredentials>();
    core = Nimbet::create(Config{svc().base_url(), "2", std::nullopt, false}, *http, credentials, store,
                          *timer, *ws);
    // Set before any driver starts; these are the values the double later shows for the registered
    // destination.
    core->set_device_info(std::string(kDeviceId), AppType::linux, std::string(kDeviceName));
  }

  // Stops every task, waits for the transport to finish what they had started, removes the store.
  void stop_core() {
    // Order matters: listeners go first so that they hear nothing of the shutdown, then the
    // drivers, then whatever other tasks are left on the executor.
    subscriptions_.clear();
    for (auto& h : drivers_) h.cancel();
    drivers_.clear();
    executor.cancel_all();
    // Null when start_core() stopped before it got the runtime.
    if (runtime_) {
      const auto deadline = Clock::now() + 10s;
      // Results still arrive from transport threads as posted jobs. Each pass runs at most one and
      // cancels again, so that a task it set going is stopped too. The deadline keeps a stuck
      // operation from hanging the test run.
      while (runtime_->operations_in_flight() > 0 && Clock::now() < deadline) {
        executor.wait_and_run_one(10ms);
        executor.cancel_all();
      }
      EXPECT_EQ(runtime_->operations_in_flight(), 0u) << "transport operations outlived the core";
    }
    // Drains the jobs already queued while the core and the store still exist.
    while (executor.run_one()) {
    }
    // The fixture's references go before the directory is removed, so the store it opened is
    // released ahead of its file.
    core.reset();
    store.reset();
    credentials.reset();
    // Empty when start_core() failed before it had chosen a directory.
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }

  std::string store_path() const { return (dir_ / "store.sqlite").string(); }

  // Runs the executor's jobs until `done` holds or `seconds` pass.
  bool pump_until(const std::function<bool()>& done, double seconds = 20) {
    // `done` is called on the test thread between two jobs, so it may read core, store and
    // recorder objects without a lock. It is checked before the deadline, so a condition that
    // comes true at the last moment still counts. Returns false on timeout and leaves the failure
    // to the caller.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
    while (!done()) {
      const auto now = Clock::now();
      if (now >= deadline) return false;
      // Waits at most 50 ms, because a condition may depend on the double, whose changes need not
      // post a job here. The cast cuts off fractions: with 0.4 ms left it gives 0, and the added 1
      // ms prevents a busy loop.
      executor.wait_and_run_one(
          std::min(50ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + 1ms));
    }
    return true;
  }

  // Pumps for a while whatever happens.
  void pump_for(double seconds) {
    // The condition never holds, so the full time passes. Meant for showing that something does
    // not happen.
    pump_until([] { return false; }, seconds);
  }

  // The result box is shared with the coroutine, so a task still alive after its caller gave up
  // has a valid place to write to.
  template <class T>
  static Task<void> store_result(Task<T> task, std::shared_ptr<std::optional<T>> out) {
    out->emplace(co_await std::move(task));
  }

  // Runs one task to its end (bounded); nothing when it did not end in time.
  template <class T>
  std::optional<T> run(Task<T> task, double seconds = 20) {
    // The outer optional says whether the task ended in time. What it returned, often a result
    // with its own error, sits inside, which is why callers check `out` first and `*out` next.
    auto out = std::make_shared<std::optional<T>>();
    JoinHandle handle = spawn(executor, store_result(std::move(task), out));
    // A task that ran out of time is cancelled so that it does not go on during the rest of the
    // test.
    if (!pump_until([&] { return out->has_value(); }, seconds)) handle.cancel();
    return std::move(*out);
  }

  // The application's three drivers.
  void start_drivers() {
    // The handles are kept so that stop_core() can cancel the drivers, which are not expected to
    // end by themselves.
    drivers_.push_back(spawn(executor, channel_driver(core)));
    drivers_.push_back(spawn(executor, registration_task(core)));
    drivers_.push_back(spawn(executor, settings_save_task(core)));
  }

  // A bearer token as if a sign-in had stored it earlier.
  std::string stored_token() {
    // Puts the token straight into the in-memory credentials, bypassing save(). Call it before
    // start_drivers(), as go_live() does.
    auto t = svc().issue_token();
    EXPECT_TRUE(t) << t.error();
    credentials->token = t.value_or("");
    return t.value_or("");
  }

  // Stored token, drivers running, channel live and this desktop registered.
  void go_live() {
    stored_token();
    start_drivers();
    // Channel and registration belong to different drivers and may finish in either order, so both
    // are waited for.
    ASSERT_TRUE(pump_until([&] { return live() && core->state().registered().has_value(); }))
        << "the core did not come online";
  }

  bool live() const { return core->connection_status() == ConnectionStatus::Live; }

  // Holds a subscription until stop_core(), so a test does not lose its listener when a local
  // variable goes out of scope.
  void keep(std::shared_ptr<Subscription> s) { subscriptions_.push_back(std::move(s)); }

  std::vector<std::int64_t> ids_in(Store& s) {
    std::vector<std::int64_t> out;
    auto rows = s.list(InboxFilter{});
    EXPECT_TRUE(rows) << (rows ? "" : to_string(rows.error()));
    if (rows) {
      for (const auto& r : *rows) out.push_back(r.id);
    }
    // Sorted so that results compare directly with the ids in the order they were pushed.
    std::ranges::sort(out);
    return out;
  }
  std::vector<std::int64_t> stored_ids() { return ids_in(*store); }

  // What a second process reading the file sees: the rows written there, without this store's overlay
  // of writes in flight.
  std::shared_ptr<Store> file_reader() {
    auto s = Store::open_file(store_path());
    EXPECT_TRUE(s) << (s ? "" : to_string(s.error()));
    return s.value_or(nullptr);
  }

  std::unique_ptr<Json> double_state() {
    // Takes a new snapshot with each call, so conditions passed to pump_until() see the double's
    // progress. On failure an empty object stands in, and lookups then report absent fields.
    auto s = svc().state();
    EXPECT_TRUE(s) << s.error();
    return parse_json(s.value_or("{}"));
  }

  std::vector<std::int64_t> double_ids() {
    std::vector<std::int64_t> out;
    auto j = double_state();
    // Keeps the double's own order; an entry without an id shows up as -1 instead of being
    // dropped.
    for (element n : array_of(j->root, "notifications")) out.push_back(int_of(n, "id").value_or(-1));
    return out;
  }

  // Whether some open socket of the double has joined the topic.
  bool double_joined(std::string_view topic) {
    auto j = double_state();
    // Looks at every open socket, so after a reconnect the topic counts whichever connection
    // carries it.
    for (element s : array_of(j->root, "sockets")) {
      for (element t : array_of(s, "topics")) {
        std::string_view v;
        if (t.get_string().get(v) == simdjson::SUCCESS && v == topic) return true;
      }
    }
    return false;
  }

  // Method and path must match exactly. The query is a separate field, so "/2/sync" also finds the
  // pulls that carry a cursor.
  std::vector<LoggedRequest> requests_to(std::string_view method, std::string_view path) {
    auto all = svc().requests();
    EXPECT_TRUE(all) << all.error();
    std::vector<LoggedRequest> out;
    for (auto& r : all.value_or(std::vector<LoggedRequest>{})) {
      if (r.method == method && r.path == path) out.push_back(std::move(r));
    }
    return out;
  }

  // The tests use "open" to count connections, "close" to read code and reason, and "in" for the
  // text frames the core sent.
  std::vector<LoggedFrame> frames_of(std::string_view dir) {
    auto all = svc().frames();
    EXPECT_TRUE(all) << all.error();
    std::vector<LoggedFrame> out;
    for (auto& f : all.value_or(std::vector<LoggedFrame>{})) {
      if (f.dir == dir) out.push_back(std::move(f));
    }
    return out;
  }

  // Declared first and therefore destroyed last, after the core and the store whose tasks run on
  // it.
  ManualExecutor executor;
  // The same object the core writes to, so it shows the core's view, including writes that have
  // not reached the file.
  std::shared_ptr<Store> store;
  std::shared_ptr<MemoryCredentials> credentials;
  std::shared_ptr<Nimbet> core;

 private:
  std::shared_ptr<transport::Runtime> runtime_;
  std::vector<JoinHandle> drivers_;
  std::vector<std::shared_ptr<Subscription>> subscriptions_;
  std::filesystem::path dir_;
  // Shared by all tests of the process, so a second start_core() within one test also gets its own
  // directory.
  static inline int store_counter_ = 0;
};

TEST_F(EndToEnd, SignsInWithTheDeviceCodeAndOut) {
  // The grant stays pending until approve_grant(), which lets the test observe polling before the
  // approval.
  ASSERT_TRUE(svc().set_grant(GrantMode::Manual));
  start_drivers();
  auto browser = std::make_shared<RecordingBrowser>();
  auto host = std::make_shared<RecordingHost>();
  JoinHandle sign_in =
      spawn(executor, device_sign_in(core, browser, host, std::string(kDeviceName), SignInAttempt{1}));

  // The approval page opens; the token poll keeps going while the user has not approved.
  ASSERT_TRUE(pump_until([&] { return !browser->opened.empty(); }));
  EXPECT_TRUE(browser->opened[0].starts_with(svc().base_url() + "/device?code=")) << browser->opened[0];
  // A second poll shows that the first "not yet" answer did not end the sign-in.
  ASSERT_TRUE(pump_until([&] { return requests_to("POST", "/2/auth/token").size() >= 2; }));
  EXPECT_FALSE(host->done);
  ASSERT_TRUE(svc().approve_grant());
  // `done` covers both endings, so the next assertion is what tells success from failure.
  ASSERT_TRUE(pump_until([&] { return host->done; }));
  ASSERT_FALSE(host->failure) << *host->failure;
  EXPECT_TRUE(host->codes.empty()) << "the code is shown only when no browser opened";
  auto authorize = requests_to("POST", "/2/auth/device");
  // One authorisation for several polls: the polling reuses the grant it started with.
  ASSERT_EQ(authorize.size(), 1u);
  // Doubled braces are literal ones for std::format; the expected body is {"label":"e2e host"}.
  EXPECT_EQ(authorize[0].body.value_or(""), std::format(R"({{"label":"{}"}})", kDeviceName));
  ASSERT_TRUE(credentials->token);
  EXPECT_EQ(core->state().bearer.state().token, *credentials->token);

  // With the new token the channel comes up and this desktop is registered.
  ASSERT_TRUE(pump_until([&] { return live() && core->state().registered().has_value(); }));
  {
    auto state = double_state();
    auto destinations = array_of(state->root, "destinations");
    ASSERT_EQ(destinations.size(), 1u);
    EXPECT_EQ(text_of(destinations.at(0), "device"), kDeviceId);
    EXPECT_EQ(text_of(destinations.at(0), "name"), kDeviceName);
    EXPECT_EQ(int_of(destinations.at(0), "id"), core->state().registered()->settings.id);
  }
  // Copied now, because signing out resets the stored token and the request's header is compared
  // with it afterwards.
  const std::string token = *credentials->token;

  // Signing out ends the session at the service, forgets the token and closes the channel.
  auto out = run(sign_out(core));
  ASSERT_TRUE(out);
  ASSERT_TRUE(*out) << to_string(out->error());
  auto ended = requests_to("DELETE", "/2/auth/session");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].header("authorization").value_or(""), "Bearer " + token);
  EXPECT_EQ(ended[0].body.value_or(""), std::format(R"({{"device":"{}"}})", kDeviceId));
  EXPECT_FALSE(credentials->token);
  EXPECT_EQ(core->state().bearer.state().kind, BearerState::Kind::NoToken);
  EXPECT_FALSE(core->state().registered());
  // Token and registration are gone once sign_out() returns, but the channel driver needs further
  // pumping to close its socket.
  ASSERT_TRUE(pump_until([&] { return core->connection_status() == ConnectionStatus::Offline; }));
  auto state = double_state();
  EXPECT_EQ(array_of(state->root, "destinations").size(), 0u);
  EXPECT_EQ(array_of(state->root, "sockets").size(), 0u);
  auto closes = frames_of("close");
  ASSERT_FALSE(closes.empty());
  // 1000 is the WebSocket code for a normal closure. The reason text marks a close made by the
  // core; a later test relies on it being empty when the server closes.
  EXPECT_EQ(closes.back().code, 1000);
  EXPECT_EQ(closes.back().reason, "superseded");
}

TEST_F(EndToEnd, InitialSyncFillsTheStore) {
  // Three pages of 300.
  std::vector<NotificationSpec> specs;
  // 650 plain notifications and the detailed one below make 651, so the pages hold 300, 300 and
  // 51.
  for (int i = 0; i < 650; ++i) {
    specs.push_back({.application = i % 3 == 0 ? "CI" : "Mail",
                     .event = std::format("Event {}", i),
                     .priority = i % 2 == 0 ? "normal" : "high"});
  }
  // Fills the optional fields and goes in last, so that ids->back() finds it for the
  // field-by-field check.
  specs.push_back({.application = "CI",
                   .event = "Deploy finished",
                   .priority = "emergency",
                   .description = "production is green",
                   .url = "https://ci.example/run/9",
                   .date = "2024-05-01T10:00:00Z",
                   .source_id = 42});
  // Pushed before the core is online, so they have to come through the first sync and not through
  // live delivery.
  auto ids = svc().push_notifications(specs);
  ASSERT_TRUE(ids) << ids.error();

  go_live();
  ASSERT_TRUE(pump_until([&] { return stored_ids().size() == specs.size() && live(); }));
  EXPECT_EQ(stored_ids(), *ids);

  auto last = store->notification(ids->back());
  // The first test is for a successful read, the second for a row that exists.
  ASSERT_TRUE(last && *last);
  const NotificationRecord& r = **last;
  EXPECT_EQ(r.application, "CI");
  EXPECT_EQ(r.event, "Deploy finished");
  EXPECT_EQ(r.description, "production is green");
  EXPECT_EQ(r.url, "https://ci.example/run/9");
  EXPECT_EQ(r.source_id, 42);
  EXPECT_EQ(r.priority, Priority::emergency);
  // 2024-05-01T10:00:00Z is 1714557600 seconds after the epoch, here in milliseconds.
  EXPECT_EQ(time_to_millis(r.date), 1714557600000);
  EXPECT_FALSE(r.read);

  // The first page is asked for without cursor, every later one with the cursor of the one before.
  auto pulls = requests_to("GET", "/2/sync");
  // A lower bound, since later sync passes may add requests beyond the three pages.
  ASSERT_GE(pulls.size(), 3u);
  EXPECT_EQ(pulls[0].query, "");
  for (std::size_t i = 1; i < pulls.size(); ++i) {
    EXPECT_TRUE(pulls[i].query.starts_with("cursor=")) << pulls[i].query;
  }
  auto cursor = store->cursor();
  ASSERT_TRUE(cursor && *cursor);

  // The inbox model reads the same rows.
  auto inbox = Inbox::create(store);
  auto page = inbox->load();
  ASSERT_TRUE(page) << to_string(page.error());
  EXPECT_EQ(page->total, static_cast<std::int64_t>(specs.size()));
  EXPECT_EQ(page->unread, static_cast<std::int64_t>(specs.size()));

  // The join also brought the account into its cache.
  ASSERT_TRUE(pump_until([&] {
    auto a = store->load_account(0, "");
    return a && *a;
  }));
  EXPECT_EQ((*store->load_account(0, ""))->account.username, "someone");
  EXPECT_EQ((*store->load_account(0, ""))->account.email, "someone@example.com");
}

TEST_F(EndToEnd, AFirstSyncLongerThanACycleArrivesWhole) {
  // 334 pages of 300: the first cycle stops at its limit of 300 requests, and the channel goes on at
  // its next heartbeat, without any further push.
  constexpr std::int64_t total = 100000;
  auto ids = svc().push_notifications(std::vector<NotificationSpec>(total));
  ASSERT_TRUE(ids) << ids.error();
  stored_token();
  start_drivers();
  // Counts instead of listing ids, because this runs after each pumped job on up to 100000 rows.
  // Everything pushed is unread, so the count equals the rows stored; a failed read gives -1 and
  // pumping goes on.
  auto stored = [&] { return store->unread_count().value_or(-1); };
  ASSERT_TRUE(pump_until([&] { return stored() == total; }, 240)) << stored() << " of " << total;
  // 300 requests bring 90000 rows at most, so the last 10000 prove that a second cycle ran.
  EXPECT_GT(requests_to("GET", "/2/sync").size(), 300u);
  EXPECT_EQ(frames_of("open").size(), 1u);
}

TEST_F(EndToEnd, PushedNotificationArrivesLiveAsSyncAndAsAlert) {
  go_live();
  // 0 means that no alert destination is known yet; the topic name below is built from this id.
  ASSERT_TRUE(pump_until([&] { return core->state().alert_destination_id.load() != 0; }));

  // Without an alert listener only the sync brings it.
  auto first = svc().push_notification({.application = "Mail", .event = "Hello"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(pump_until([&] { return stored_ids() == std::vector<std::int64_t>{*first}; }));
  EXPECT_FALSE(double_joined(std::format("alerts:{}", core->state().alert_destination_id.load())));

  // With one the alerts topic is joined on the same connection and the alert arrives too.
  auto alerts = std::make_shared<RecordingAlerts>();
  keep(core->subscribe_alerts(alerts));
  const std::string topic = std::format("alerts:{}", core->state().alert_destination_id.load());
  // The join has to be in place before the push, or the alert could be sent while nobody is on the
  // topic.
  ASSERT_TRUE(pump_until([&] { return double_joined(topic); })) << topic;
  auto second = svc().push_notification(
      {.application = "CI", .event = "Build failed", .priority = "high", .description = "3 tests"});
  ASSERT_TRUE(second) << second.error();
  // Alert and sync take separate paths and may arrive in either order.
  ASSERT_TRUE(pump_until([&] { return !alerts->alerts.empty() && stored_ids().size() == 2; }));
  EXPECT_EQ(alerts->alerts.size(), 1u);
  EXPECT_EQ(alerts->alerts[0], (Alert{static_cast<std::uint64_t>(*second), "CI", "Build failed", "3 tests",
                                      api::Priority::high}));
  EXPECT_EQ(frames_of("open").size(), 1u) << "the alerts topic needed a new connection";
}

TEST_F(EndToEnd, HistoryActionsReachTheServiceAndComeBackThroughSync) {
  auto ids = svc().push_notifications({{.event = "a"}, {.event = "b"}, {.event = "c"}, {.event = "d"}});
  ASSERT_TRUE(ids) << ids.error();
  go_live();
  ASSERT_TRUE(pump_until([&] { return stored_ids() == *ids; }));

  // Delete one.
  const std::int64_t gone = (*ids)[1];
  // run() pumps the same executor as the drivers, so the channel keeps working while the action is
  // under way.
  auto deleted = run(delete_notification(core, gone));
  ASSERT_TRUE(deleted);
  ASSERT_TRUE(*deleted) << to_string(deleted->error());
  EXPECT_EQ(requests_to("DELETE", std::format("/2/notifications/{}", gone)).size(), 1u);
  const std::vector<std::int64_t> left{(*ids)[0], (*ids)[2], (*ids)[3]};
  EXPECT_EQ(double_ids(), left);
  EXPECT_EQ(stored_ids(), left);
  // The core's own store already hides the deleted row while the write is in flight. Reading the
  // file separately shows whether the change really came back through sync.
  auto reader = file_reader();
  ASSERT_TRUE(reader);
  EXPECT_TRUE(pump_until([&] { return ids_in(*reader) == left; }))
      << "the delete did not come back through sync";

  // Mark all read.
  auto read = run(mark_all_read(core));
  ASSERT_TRUE(read);
  ASSERT_TRUE(*read) << to_string(read->error());
  EXPECT_EQ(requests_to("POST", "/2/notifications/mark-read").size(), 1u);
  // The mark is the newest id, so every notification up to that one counts as read.
  EXPECT_EQ(int_of(double_state()->root, "read_watermark"), ids->back());
  EXPECT_EQ(store->unread_count().value_or(-1), 0);
  EXPECT_TRUE(pump_until([&] { return reader->unread_count().value_or(-1) == 0; }))
      << "the read mark did not come back through sync";

  // Delete all.
  auto cleared = run(delete_all_notifications(core));
  ASSERT_TRUE(cleared);
  ASSERT_TRUE(*cleared) << to_string(cleared->error());
  EXPECT_EQ(requests_to("DELETE", "/2/notifications").size(), 1u);
  EXPECT_TRUE(double_ids().empty());
  EXPECT_TRUE(stored_ids().empty());
  EXPECT_TRUE(pump_until([&] { return ids_in(*reader).empty(); }))
      << "the delete-all did not come back through sync";

  // Newer notifications still arrive.
  auto later = svc().push_notification({.event = "after"});
  ASSERT_TRUE(later) << later.error();
  ASSERT_TRUE(pump_until([&] { return stored_ids() == std::vector<std::int64_t>{*later}; }));
  // The new notification lies above the read mark set earlier, so it must count as unread.
  EXPECT_EQ(store->unread_count().value_or(-1), 1);
}

TEST_F(EndToEnd, SettingsEditAndPauseAreSaved) {
  go_live();
  const std::int64_t id = core->state().registered()->settings.id;
  SettingsEdit edit;
  // A quiet period that runs past midnight, with an offset of 120, so both the times and the
  // offset have to survive the round trip.
  edit.quiet_hours = QuietHoursEdit{"22:30", "06:45", 120, true, true};
  edit.dnd = true;
  edit.min_priority = api::Priority::high;
  edit.sounds.high = Sound::Chime;
  edit.sounds.emergency = Sound::Bleep;
  core->edit_settings(edit);
  core->request_pause(true);

  // Matching settings alone are not enough: the phase must be Idle too, so that no save is still
  // running when the requests are counted.
  ASSERT_TRUE(pump_until([&] {
    auto r = core->state().registered();
    return r && r->settings.paused && settings_edit_matches(edit, r->settings) &&
           core->save_status().phase == SavePhase::Idle;
  })) << "the settings were not saved";
  EXPECT_FALSE(core->save_status().outcome);
  // All edited fields travel in one request, while the pause has an endpoint of its own.
  EXPECT_EQ(requests_to("PUT", "/2/destinations/current").size(), 1u);
  EXPECT_EQ(requests_to("PUT", std::format("/2/destinations/{}/pause", id)).size(), 1u);

  auto state = double_state();
  auto destinations = array_of(state->root, "destinations");
  ASSERT_EQ(destinations.size(), 1u);
  element d = destinations.at(0);
  EXPECT_EQ(int_of(d, "id"), id);
  EXPECT_EQ(bool_of(d, "dnd"), true);
  EXPECT_EQ(bool_of(d, "paused"), true);
  EXPECT_EQ(text_of(d, "min_priority"), "high");
  // Unlike the helpers above, this conversion throws when the object is missing, which GoogleTest
  // reports as a failure.
  element quiet = d["quiet_hours"];
  EXPECT_EQ(bool_of(quiet, "enabled"), true);
  EXPECT_EQ(bool_of(quiet, "allow_emergency"), true);
  EXPECT_EQ(text_of(quiet, "start"), "22:30");
  EXPECT_EQ(text_of(quiet, "end"), "06:45");
  EXPECT_EQ(int_of(quiet, "utc_offset"), 120);
  element sounds = d["sounds"];
  EXPECT_EQ(text_of(sounds, "high"), "chime");
  EXPECT_EQ(text_of(sounds, "emergency"), "bleep");
  // Not part of the edit, so the save must have left it as it was.
  EXPECT_EQ(text_of(sounds, "normal"), "elysium");
}

TEST_F(EndToEnd, DroppedChannelReconnectsAfterBackoff) {
  go_live();
  auto seed = store->jitter_seed();
  ASSERT_TRUE(seed);
  // Recomputes the first backoff step from the store's own jitter seed, so the expected wait
  // follows the seed instead of being a fixed guess.
  const auto wait =
      std::chrono::milliseconds(backoff_wait_ms(Backoff{backoff_start_ms, jitter_ppm_from_seed(*seed)}));
  // Shared with the listener, which stays subscribed until stop_core() and so outlives this
  // function. The core is captured as a plain pointer, since an owning one could keep the core
  // alive through its own listener.
  auto states = std::make_shared<std::vector<ChannelState>>();
  keep(core->subscribe_status(
      make_listener([states, c = core.get()] { states->push_back(c->state().connection.get().channel); })));

  struct Case {
    const char* name;
    bool abort;  // no close frame
  };
  for (const Case& c : {Case{"close frame", false}, Case{"dropped stream", true}}) {
    SCOPED_TRACE(c.name);
    // Emptied so that the first entry is the first state after this drop.
    states->clear();
    const std::size_t opened = frames_of("open").size();
    const auto start = Clock::now();
    auto dropped = svc().drop_sockets(1001, c.abort);
    ASSERT_TRUE(dropped) << dropped.error();
    ASSERT_EQ(*dropped, 1);
    // The grown connection count matters: until the core notices the drop, live() may still speak
    // for the old connection.
    ASSERT_TRUE(
        pump_until([&] { return frames_of("open").size() > opened && live() && double_joined("sync"); }));
    const auto elapsed = Clock::now() - start;
    // Only a lower bound is checked, as connecting and joining add time of their own.
    EXPECT_GE(elapsed, wait) << "reconnected before the backoff wait";
    EXPECT_EQ(frames_of("open").size(), opened + 1);
    ASSERT_FALSE(states->empty());
    EXPECT_EQ(states->front(), ChannelState::Connecting);
    EXPECT_EQ(states->back(), ChannelState::Up);

    // The new connection serves: a push arrives.
    const std::size_t before = stored_ids().size();
    auto pushed = svc().push_notification({.event = c.name});
    ASSERT_TRUE(pushed) << pushed.error();
    ASSERT_TRUE(pump_until([&] { return stored_ids().size() == before + 1; }));
  }
}

TEST_F(EndToEnd, AFailedSyncIsTriedAgainOnTheSameConnection) {
  go_live();
  struct Case {
    const char* name;
    FailureSpec failure;
  };
  for (const Case& c : {Case{"server error", {.method = "GET", .path = "/2/sync", .status = 500}},
                        Case{"throttled with a hint of 1 s",
                             {.method = "GET", .path = "/2/sync", .status = 429, .retry_after = "1"}}}) {
    SCOPED_TRACE(c.name);
    const std::size_t pulls = requests_to("GET", "/2/sync").size();
    // Armed before the push, because the push is what sets off the pull that should fail.
    ASSERT_TRUE(svc().fail_next(c.failure));
    const auto start = Clock::now();
    auto pushed = svc().push_notification({.event = c.name});
    ASSERT_TRUE(pushed) << pushed.error();
    // Searches for the id instead of comparing the whole list, since the rows of the previous case
    // are still stored.
    ASSERT_TRUE(pump_until([&] {
      auto ids = stored_ids();
      return std::ranges::find(ids, *pushed) != ids.end();
    })) << "the notification never reached the store";
    // At least two more pulls: the one that failed and the one that succeeded.
    EXPECT_GE(requests_to("GET", "/2/sync").size(), pulls + 2);
    if (c.failure.retry_after) {
      EXPECT_GE(Clock::now() - start, 1s) << "the hint was not waited for";
    }
  }
  EXPECT_EQ(frames_of("open").size(), 1u) << "the retry needed a new connection";
  EXPECT_TRUE(live());
}

// The double answers as a Phoenix server does; each of these leaves the core delivering.
TEST_F(EndToEnd, ServerSideEndsOfTopicsAndSocketsAreSurvived) {
  go_live();
  auto alerts = std::make_shared<RecordingAlerts>();
  keep(core->subscribe_alerts(alerts));
  const std::int64_t home = core->state().alert_destination_id.load();
  const std::string home_topic = std::format("alerts:{}", home);
  ASSERT_TRUE(pump_until([&] { return double_joined(home_topic); }));

  // Arrives in the store and, while the alerts topic is joined, as an alert.
  auto delivered = [&](std::string_view event, bool alert) {
    // Taken before the push, so an alert left from an earlier case cannot pass for the new one.
    const std::size_t seen = alerts->alerts.size();
    auto pushed = svc().push_notification({.event = std::string(event)});
    // EXPECT with an explicit return, because a failing ASSERT returns void and this lambda
    // returns a bool.
    EXPECT_TRUE(pushed) << pushed.error();
    if (!pushed) return false;
    return pump_until([&] {
      auto ids = stored_ids();
      return std::ranges::find(ids, *pushed) != ids.end() &&
             (!alert || (alerts->alerts.size() > seen && alerts->alerts.back().id == std::uint64_t(*pushed)));
    });
  };

  {
    SCOPED_TRACE("a crash of the alerts topic: joined again on the same connection");
    ASSERT_TRUE(svc().close_topic(home_topic, "phx_error"));
    ASSERT_TRUE(pump_until([&] { return double_joined(home_topic); }));
    EXPECT_TRUE(delivered("after the alerts crash", true));
    EXPECT_EQ(frames_of("open").size(), 1u);
  }
  {
    // The new connection also renews the allowance of three rejoins that the next case needs.
    SCOPED_TRACE("a crash of the sync topic: a new connection");
    ASSERT_TRUE(svc().close_topic("sync", "phx_error"));
    ASSERT_TRUE(pump_until([&] { return frames_of("open").size() == 2 && live() && double_joined("sync"); }));
    // Asks for the store alone, as the wait above covers the sync topic but not the renewed join
    // of the alerts topic.
    EXPECT_TRUE(delivered("after the sync crash", false));
  }
  {
    SCOPED_TRACE("another destination's topic and back: each old topic is left, no join is duplicated");
    // Registers directly with the service and not through the core, whose own registration stays
    // as it is.
    auto other = svc().api("POST", "/destinations/register",
                           {{"authorization", "Bearer " + *credentials->token},
                            {"content-type", "application/json"}},
                           R"({"device":"e2e-other","name":"Other","type":"linux"})");
    ASSERT_TRUE(other && other->status == 200) << (other ? other->body : other.error());
    auto registered = parse_json(other->body);
    const std::int64_t away = int_of(registered->root, "id").value_or(0);
    ASSERT_NE(away, 0);
    core->state().remember_alert_destination(away);
    // Waits for the first switch to finish; two quick changes could otherwise merge and leave
    // fewer topics than the count below expects.
    ASSERT_TRUE(pump_until([&] { return double_joined(std::format("alerts:{}", away)); }));
    core->state().remember_alert_destination(home);
    ASSERT_TRUE(pump_until([&] {
      return double_joined(home_topic) && !double_joined(std::format("alerts:{}", away));
    }));
    // Switching away leaves the home topic and switching back leaves the other one, which makes 2.
    // The log covers the earlier cases too, so those must have sent no leave.
    std::size_t leaves = 0;
    for (const auto& f : frames_of("in")) {
      if (f.text.find(R"("phx_leave")") != std::string::npos) ++leaves;
    }
    EXPECT_EQ(leaves, 2u);
    EXPECT_TRUE(delivered("after the switch", true));
    EXPECT_EQ(frames_of("open").size(), 2u);
  }
  {
    SCOPED_TRACE("the server's idle timeout: a new connection brings what was pushed meanwhile");
    // The limit holds from a socket's next frame on: the next connection has it from its first.
    ASSERT_TRUE(svc().set_idle_timeout(1.0));
    ASSERT_TRUE(svc().drop_sockets(1001));
    // The drop above closes with 1001 and the core gives a reason, so code 1000 with an empty
    // reason identifies the idle timeout.
    ASSERT_TRUE(pump_until([&] {
      for (const auto& f : frames_of("close")) {
        if (f.code == 1000 && f.reason.empty()) return true;  // closed by the server, not by the core
      }
      return false;
    }));
    // Lifted before the push, so that the next connection is not cut off again.
    ASSERT_TRUE(svc().set_idle_timeout(0));
    auto pushed = svc().push_notification({.event = "while away"});
    ASSERT_TRUE(pushed) << pushed.error();
    ASSERT_TRUE(pump_until([&] {
      auto ids = stored_ids();
      return std::ranges::find(ids, *pushed) != ids.end() && live();
    }));
    EXPECT_TRUE(delivered("after the idle timeout", true));
  }
}

TEST_F(EndToEnd, RefusedTokenSignsOutAndWipesTheStore) {
  struct Case {
    const char* name;
    AuthFailure failure;
    std::function<void(DoubleProcess&, const std::string&)> refuse;
  };
  const std::vector<Case> cases{
      {"an API call is refused", AuthFailure::Unauthorized,
       [](DoubleProcess& svc, const std::string& token) {
         // Revoking alone goes unnoticed until the core sends a request with the token, so the
         // push below provokes one.
         ASSERT_TRUE(svc.revoke_token(token));
         ASSERT_TRUE(svc.push_notification({.event = "sync now"}));  // the sync pass meets the refusal
       }},
      {"the channel join is refused", AuthFailure::ChannelRejected,
       [](DoubleProcess& svc, const std::string&) {
         // The refusal waits for the next join, and dropping the socket forces the core to make
         // it.
         ASSERT_TRUE(svc.refuse_next_join("sync", "unauthorized"));
         ASSERT_TRUE(svc.drop_sockets(1001));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp() has already started a core for the first case. Later ones need a new one, since a
    // refusal leaves the core signed out.
    if (&c != &cases.front()) {
      stop_core();
      start_core();
    }
    ASSERT_TRUE(svc().push_notifications({{.event = "one"}, {.event = "two"}}));
    go_live();
    ASSERT_TRUE(pump_until([&] { return stored_ids().size() == 2; }));
    const std::string token = *credentials->token;

    c.refuse(svc(), token);
    ASSERT_TRUE(pump_until([&] { return !credentials->rejections.empty(); }));
    // Compares the whole list: the refusal must be reported once and with the right reason.
    EXPECT_EQ(credentials->rejections, std::vector<AuthFailure>{c.failure});
    EXPECT_EQ(core->state().bearer.state().kind, BearerState::Kind::NoToken);
    EXPECT_FALSE(core->state().registered());
    EXPECT_TRUE(stored_ids().empty());
    // A failed read yields "?", which differs from nullopt, so the check passes only when the
    // cursor was read and is really gone.
    EXPECT_EQ(store->cursor().value_or("?"), std::nullopt);
    // The file is read as well, because an empty list from the core's store could come from writes
    // still in flight.
    EXPECT_TRUE(ids_in(*file_reader()).empty()) << "the file kept the account's notifications";
    ASSERT_TRUE(pump_until([&] { return core->connection_status() == ConnectionStatus::Offline; }));

    // Without a token nothing reconnects.
    const std::size_t opened = frames_of("open").size();
    // The drivers are still running, so an unwanted reconnect gets the chance to show itself
    // before the count is compared.
    pump_for(1.5);
    EXPECT_EQ(frames_of("open").size(), opened);
    EXPECT_EQ(array_of(double_state()->root, "sockets").size(), 0u);
  }
}

}  // namespace
}  // namespace nimbet::e2e
