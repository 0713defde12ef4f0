// The double's own tests: it starts and stops, and speaks the service's API and live channel.
#include <gtest/gtest.h>
#include <signal.h>

#include <simdjson.h>

#include <cerrno>
#include <filesystem>
#include <format>
#include <functional>
#include <thread>

#include "fixture/double_process.hpp"
#include "fixture/http_client.hpp"
#include "fixture/ws_client.hpp"

namespace nimbet::e2e {
namespace {

// The same string is used to connect, to compare with websocket_url() and to check the logged
// target. The serializer version in the query matters: the double answers an upgrade that asks for
// 1.0.0 with 400.
constexpr std::string_view kChannelTarget = "/client/websocket?vsn=2.0.0";
constexpr std::string_view kGrantType = "urn:ietf:params:oauth:grant-type:device_code";

// A simdjson element points into memory owned by the parser that made it, and parsing again with
// that parser invalidates it. Keeping the two together ties the life of root to its parser, so
// each document gets a Json of its own.
struct Json {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
};

// Uses EXPECT because a gtest ASSERT cannot return from a function with a result; on bad text the
// failure is recorded and the caller still gets a Json. Keep the returned pointer as long as any
// element taken from it is in use. A temporary, as in str(parse_json(x)->root, "id"), lives just
// to the end of that full expression.
std::unique_ptr<Json> parse_json(const std::string& text) {
  auto j = std::make_unique<Json>();
  EXPECT_EQ(j->parser.parse(text).get(j->root), simdjson::SUCCESS) << text;
  return j;
}

// Copies the text out of the parser's memory, so the result may outlive the Json. A missing member
// or one of another type records a failure and gives an empty string, and the test goes on.
std::string str(simdjson::dom::element e, std::string_view key) {
  std::string_view v;
  EXPECT_EQ(e[key].get_string().get(v), simdjson::SUCCESS) << "no text member " << key;
  return std::string(v);
}

// A missing or non-integer member records a failure and gives 0.
std::int64_t i64(simdjson::dom::element e, std::string_view key) {
  std::int64_t v = 0;
  EXPECT_EQ(e[key].get_int64().get(v), simdjson::SUCCESS) << "no integer member " << key;
  return v;
}

// True when the member is present and null. A missing member gives false, so EXPECT_TRUE on the
// result also proves that the key is there.
bool is_null(simdjson::dom::element e, std::string_view key) {
  simdjson::dom::element v;
  return e[key].get(v) == simdjson::SUCCESS && v.is_null();
}

// A strict problem document: all five required members with their types, the code and status given.
void expect_problem(const HttpReply& r, long status, std::string_view code) {
  EXPECT_EQ(r.status, status) << r.body;
  // The match is exact: a missing header becomes an empty string and fails, and so would a charset
  // parameter after the type.
  EXPECT_EQ(r.header("content-type").value_or(""), "application/problem+json");
  auto j = parse_json(r.body);
  EXPECT_EQ(str(j->root, "code"), code);
  // The document repeats the HTTP status, so the number is checked in both places.
  EXPECT_EQ(i64(j->root, "status"), status);
  EXPECT_FALSE(str(j->root, "detail").empty());
  EXPECT_FALSE(str(j->root, "instance").empty());
  EXPECT_FALSE(str(j->root, "title").empty());
}

// Starting a process per test would be slow to repeat, so one double serves the whole suite and
// SetUp resets it before each test. Tests depend on that reset: expectations such as notification
// ids 1, 2, 3 or a count of exactly one open socket hold only from a clean state.
class DoubleTest : public ::testing::Test {
 protected:
  // Runs once, before the first test. A failed start is kept as text, and SetUp then fails each
  // test with that reason instead of letting it use a null svc_.
  static void SetUpTestSuite() {
    auto started = DoubleProcess::start();
    if (started)
      svc_ = std::move(*started);
    else
      start_error_ = started.error();
  }
  // This reset() is the smart pointer's and destroys the DoubleProcess; svc_->reset() in SetUp is
  // a call on the double and keeps it running.
  static void TearDownTestSuite() { svc_.reset(); }

  // A fatal failure here makes gtest skip the test body, which is why the tests can use svc()
  // without a null check.
  void SetUp() override {
    ASSERT_NE(svc_, nullptr) << start_error_;
    auto r = svc_->reset();
    ASSERT_TRUE(r) << r.error();
  }

  DoubleProcess& svc() { return *svc_; }

  // Gets a token straight from the double, without the device sign-in. Each call asks for another
  // one, so a test can revoke one and keep using the other. On failure the result is an empty
  // string and a recorded failure.
  std::string token() {
    auto t = svc().issue_token();
    EXPECT_TRUE(t) << t.error();
    return t.value_or("");
  }

  // An API call as the client makes it: content-type (bodies), accept, authorization.
  HttpReply call(std::string method, std::string_view path, std::optional<std::string> bearer = {},
                 std::optional<std::string> body = {}) {
    // The path is given without the version prefix: "/sync" reaches the double as "/2/sync". A
    // request that gets no reply records a failure and returns a default HttpReply, so the checks
    // that follow still run.
    Headers headers;
    if (body) headers.emplace_back("content-type", "application/json");
    headers.emplace_back("accept", "application/json");
    // Callers pass the bare token, as the scheme is added here. Tests that need a malformed
    // authorization header or another content type go through svc().api() instead.
    if (bearer) headers.emplace_back("authorization", "Bearer " + *bearer);
    auto r = svc().api(std::move(method), path, std::move(headers), std::move(body));
    EXPECT_TRUE(r) << r.error();
    return r.value_or(HttpReply{});
  }

  // Returns null when the upgrade fails, so callers assert on the pointer before using it. Tests
  // that expect a refused upgrade call WsTestClient::connect themselves, because a refusal here
  // counts as a failure.
  std::unique_ptr<WsTestClient> channel(std::optional<std::string> bearer) {
    auto c = WsTestClient::connect(svc().api_port(), kChannelTarget, svc().ca_file(), std::move(bearer));
    EXPECT_TRUE(c) << (c ? "" : c.error().text);
    return c ? std::move(*c) : nullptr;
  }

  // Takes exactly one event off the socket, so consecutive calls check the order of frames as well
  // as their text. A frame that a test did not expect shows up as a mismatch in the next call.
  static std::string next_text(WsTestClient& c) {
    auto e = c.receive();
    EXPECT_EQ(e.kind, WsEvent::Kind::Text) << e.data;
    return e.data;
  }

  // Static because gtest builds a new fixture object for each test, while the process has to
  // outlive them.
  static inline std::unique_ptr<DoubleProcess> svc_;
  static inline std::string start_error_;
};

// Starts a process of its own rather than using the fixture, since it stops the double and the
// other tests share theirs.
TEST(DoubleProcessTest, StartsOnLoopbackServesItsCertificateAndStops) {
  auto started = DoubleProcess::start();
  ASSERT_TRUE(started) << started.error();
  auto& svc = **started;
  EXPECT_EQ(svc.base_url(), std::format("https://127.0.0.1:{}", svc.api_port()));
  EXPECT_EQ(svc.websocket_url(), std::format("wss://127.0.0.1:{}{}", svc.api_port(), kChannelTarget));
  EXPECT_EQ(svc.api_url("/sync"), svc.base_url() + "/2/sync");
  EXPECT_NE(svc.api_port(), svc.control_port());
  // Copied now because the path is needed again after stop(), to check that the folder is gone.
  const std::string ca = svc.ca_file();
  ASSERT_TRUE(std::filesystem::exists(ca));

  // The certificate holds for both loopback names under the throw-away CA alone.
  for (std::string host : {"127.0.0.1", "localhost"}) {
    // A call without a token is enough here: a 401 problem document can only arrive once the TLS
    // handshake against this CA has succeeded.
    auto r = http_call({.url = std::format("https://{}:{}/2/auth/session", host, svc.api_port()), .ca_file = ca});
    ASSERT_TRUE(r) << r.error();
    expect_problem(*r, 401, "invalid_token");
  }

  pid_t pid = svc.pid();
  EXPECT_TRUE(svc.stop()) << "the double did not end by itself when its stdin closed";
  // Cleared so that a value left by an earlier call cannot satisfy the ESRCH check.
  errno = 0;
  // Signal 0 delivers nothing and just tests whether the pid exists. A child that has ended but
  // was not waited for still counts as existing, so ESRCH shows that stop() also reaped it.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(ca).parent_path())) << "its folder with the keys stayed";
}

// Each case scripts the outcome, starts a sign-in, expects the given number of pending answers and
// then the final one. Approve with 2 means that polls one and two give 400 authorization_pending
// and poll three gives 200 with a token.
TEST_F(DoubleTest, DeviceCodeGrantEndsAsScriptedAfterItsPolls) {
  struct Case {
    GrantMode mode;
    int pending_polls;
    const char* code;  // the problem that ends the attempt; none for approval
  };
  for (const Case& c : {Case{GrantMode::Approve, 2, nullptr}, Case{GrantMode::Decline, 1, "access_denied"},
                        Case{GrantMode::Expire, 0, "expired_token"}}) {
    SCOPED_TRACE(to_string(c.mode));
    // The script is set before the sign-in starts, so that the attempt created next follows it.
    ASSERT_TRUE(svc().set_grant(c.mode, c.pending_polls));
    // No bearer is passed, as a client that is signing in has none yet.
    auto auth = call("POST", "/auth/device", {}, R"({"label":"desk"})");
    ASSERT_EQ(auth.status, 200) << auth.body;
    auto a = parse_json(auth.body);
    const auto device_code = str(a->root, "device_code");
    const auto user_code = str(a->root, "user_code");
    const auto uri = str(a->root, "verification_uri");
    EXPECT_TRUE(uri.starts_with(std::format("https://127.0.0.1:{}/", svc().api_port()))) << uri;
    EXPECT_EQ(str(a->root, "verification_uri_complete"), uri + "?code=" + user_code);
    EXPECT_GE(i64(a->root, "interval"), 1);
    EXPECT_GT(i64(a->root, "expires_in"), 0);

    // Doubled braces are literal braces to std::format. json_quote supplies the quotes around both
    // values, so the pattern has none.
    const std::string poll =
        std::format(R"({{"device_code":{},"grant_type":{}}})", json_quote(device_code), json_quote(kGrantType));
    // With Expire the count is 0, so this loop does nothing and the very first poll already gives
    // expired_token.
    for (int i = 0; i < c.pending_polls; ++i) expect_problem(call("POST", "/auth/token", {}, poll), 400, "authorization_pending");
    auto outcome = call("POST", "/auth/token", {}, poll);
    // A refused attempt yields no token, so the checks below apply to the approved case alone.
    if (c.code != nullptr) {
      expect_problem(outcome, 400, c.code);
      continue;
    }
    ASSERT_EQ(outcome.status, 200) << outcome.body;
    auto t = parse_json(outcome.body);
    EXPECT_EQ(str(t->root, "token_type"), "Bearer");
    // Using the new token on an authenticated call proves that the double accepts it, not merely
    // that it returned some text.
    auto session = call("GET", "/auth/session", str(t->root, "access_token"));
    EXPECT_EQ(session.status, 200);
    EXPECT_EQ(session.body, R"({"authenticated":true})");
    expect_problem(call("POST", "/auth/token", {}, poll), 400, "invalid_grant");  // a device code serves once
  }

  // Manual: pending until the test approves it.
  ASSERT_TRUE(svc().set_grant(GrantMode::Manual));
  // The label is optional: an empty object starts a sign-in too.
  auto auth = call("POST", "/auth/device", {}, "{}");
  const std::string poll = std::format(R"({{"device_code":{},"grant_type":{}}})",
                                       json_quote(str(parse_json(auth.body)->root, "device_code")), json_quote(kGrantType));
  // Three pending answers in a row show that waiting does not run out by itself. The same poll
  // body succeeds after approve_grant(), so the client keeps its device code throughout.
  for (int i = 0; i < 3; ++i) expect_problem(call("POST", "/auth/token", {}, poll), 400, "authorization_pending");
  ASSERT_TRUE(svc().approve_grant());
  EXPECT_EQ(call("POST", "/auth/token", {}, poll).status, 200);

  // Malformed sign-in requests are refused.
  expect_problem(call("POST", "/auth/token", {}, R"({"device_code":"x","grant_type":"password"})"), 400,
                 "invalid_parameters");
  // 101 letters is too long for a label, while the short one used above is accepted.
  expect_problem(call("POST", "/auth/device", {}, std::format(R"({{"label":"{}"}})", std::string(101, 'a'))), 400,
                 "invalid_parameters");
}

// With a page size of 2, three notifications fill one page and part of a second. The test walks
// both, pulls once more with nothing new, then changes history and pulls again from the same
// cursor.
TEST_F(DoubleTest, SyncPagesFollowTheCursorAndCarryHistoryChanges) {
  const auto bearer = token();
  ASSERT_TRUE(svc().set_page_size(2));
  auto ids = svc().push_notifications({
      {.application = "CI", .event = "Build", .priority = "high", .description = "green", .url = "https://ci.test/1"},
      {.event = "Two"},
      {.event = "Three", .source_id = 99},
  });
  ASSERT_TRUE(ids) << ids.error();
  // The ids start at 1 because SetUp reset the double; the literal ids in the rest of the test
  // rest on this.
  ASSERT_EQ(*ids, (std::vector<std::int64_t>{1, 2, 3}));

  // Without a cursor the pull starts from the beginning. The cursor is percent-encoded because its
  // content is the double's own affair and may hold characters that are not allowed in a query.
  // The Json is returned whole so that elements taken from it stay valid.
  auto page = [&](std::optional<std::string> cursor) {
    std::string path = "/sync";
    if (cursor) path += "?cursor=" + percent_encode(*cursor);
    auto r = call("GET", path, bearer);
    EXPECT_EQ(r.status, 200) << r.body;
    return parse_json(r.body);
  };
  // Flattens each op to text such as "upsert 1", so that a single comparison covers the kinds, the
  // ids and their order.
  auto ops_of = [](simdjson::dom::element root) {
    std::vector<std::string> out;
    for (simdjson::dom::element op : root["ops"].get_array()) {
      EXPECT_EQ(str(op, "entity"), "notification");
      out.push_back(std::format("{} {}", str(op, "op"), i64(op, "id")));
    }
    return out;
  };

  auto first = page({});
  EXPECT_EQ(ops_of(first->root), (std::vector<std::string>{"upsert 1", "upsert 2"}));
  // One notification is still waiting behind this full page, so the client is told to pull again
  // at once. The second page drains the feed and says routinely.
  EXPECT_EQ(str(first->root["next_pull"], "when"), "immediately");
  EXPECT_FALSE(first->root["reset"].get_bool().value());
  EXPECT_EQ(i64(first->root["notification"], "min_id"), 1);
  simdjson::dom::element n1 = first->root["ops"].at(0)["notification"];
  EXPECT_EQ(str(n1, "application"), "CI");
  EXPECT_EQ(str(n1, "event"), "Build");
  EXPECT_EQ(str(n1, "priority"), "high");
  EXPECT_EQ(str(n1, "description"), "green");
  EXPECT_EQ(str(n1, "url"), "https://ci.test/1");
  EXPECT_TRUE(str(n1, "date").ends_with("Z"));
  const auto c1 = str(first->root, "cursor");

  auto second = page(c1);
  EXPECT_EQ(ops_of(second->root), (std::vector<std::string>{"upsert 3"}));
  EXPECT_EQ(i64(second->root["ops"].at(0)["notification"], "source_id"), 99);
  EXPECT_EQ(str(second->root["next_pull"], "when"), "routinely");
  const auto c2 = str(second->root, "cursor");

  // A pull at the end of the feed returns the cursor it was given. That is why c2 can be used
  // again below to pick up just the later changes.
  auto idle = page(c2);
  EXPECT_TRUE(ops_of(idle->root).empty());
  EXPECT_EQ(str(idle->root["next_pull"], "when"), "routinely");
  EXPECT_EQ(str(idle->root, "cursor"), c2);
  // Null rather than 0 or absent, as nothing has been marked read yet.
  EXPECT_TRUE(is_null(idle->root["notification"], "read_watermark"));

  // History writes reach the feed: a delete op and the two watermarks.
  EXPECT_EQ(call("DELETE", "/notifications/2", bearer).status, 204);
  // Repeating the delete gives 404, so the first one really removed the notification.
  expect_problem(call("DELETE", "/notifications/2", bearer), 404, "not_found");
  auto read = call("POST", "/notifications/mark-read", bearer);
  // The watermark is the highest id, 3, although 2 was deleted before.
  EXPECT_EQ(read.body, R"({"read_watermark":3})");
  auto gone = call("DELETE", "/notifications", bearer);
  EXPECT_EQ(gone.body, R"({"delete_watermark":3})");
  auto changed = page(c2);
  // Clearing the history adds no delete ops for 1 and 3. They are covered by delete_watermark 3,
  // and the one op in the feed comes from the single delete of 2.
  EXPECT_EQ(ops_of(changed->root), (std::vector<std::string>{"delete 2"}));
  EXPECT_EQ(i64(changed->root["notification"], "read_watermark"), 3);
  EXPECT_EQ(i64(changed->root["notification"], "delete_watermark"), 3);
  // The lowest id that can still exist lies just above the delete watermark: 3 + 1 = 4.
  EXPECT_EQ(i64(changed->root["notification"], "min_id"), 4);
  expect_problem(call("GET", "/notifications/1", bearer), 404, "not_found");

  // After a reset the old cursor is refused with a problem document; a pull without one starts over.
  ASSERT_TRUE(svc().reset());
  // A new token is issued after the reset, so that the refusal below concerns the cursor and not
  // the bearer.
  const auto fresh = token();
  expect_problem(call("GET", "/sync?cursor=" + percent_encode(c2), fresh), 400, "invalid_parameters");
  EXPECT_EQ(call("GET", "/sync", fresh).status, 200);
}

// One socket joins two topics and then reads the frames that each action causes, in order. A frame
// too many or too few at one step would throw off the steps after it.
TEST_F(DoubleTest, PushesReachTheJoinedTopicsOfTheChannel) {
  const auto bearer = token();
  auto reg = call("POST", "/destinations/register", bearer, R"({"device":"dev-1","name":"Desk","type":"linux"})");
  ASSERT_EQ(reg.status, 200) << reg.body;
  // The topic name holds the id of the destination, so the device has to be registered before it
  // can be joined: id 7 would give "alerts:7".
  const std::string alerts = std::format("alerts:{}", i64(parse_json(reg.body)->root, "id"));

  auto ch = channel(bearer);
  ASSERT_NE(ch, nullptr);
  // A frame is an array of join ref, message ref, topic, event and payload. The reply echoes both
  // refs, which is how a client matches it to its request.
  ASSERT_TRUE(ch->send(R"(["1","1","sync","phx_join",{}])"));
  EXPECT_EQ(next_text(*ch), R"(["1","1","sync","phx_reply",{"response":{},"status":"ok"}])");
  ASSERT_TRUE(ch->send(std::format(R"(["1","1","{}","phx_join",{{}}])", alerts)));
  EXPECT_EQ(next_text(*ch), std::format(R"(["1","1","{}","phx_reply",{{"response":{{}},"status":"ok"}}])", alerts));
  // A heartbeat belongs to no join, so its join ref is null and the "phoenix" topic needs no
  // phx_join first.
  ASSERT_TRUE(ch->send(R"([null,"2","phoenix","heartbeat",{}])"));
  EXPECT_EQ(next_text(*ch), R"([null,"2","phoenix","phx_reply",{"response":{},"status":"ok"}])");

  // One push causes two frames: the nudge on sync, then the alert on the destination's topic. In
  // the alert, application becomes header, event becomes title and description becomes body.
  auto id = svc().push_notification({.application = "CI", .event = "Deploy", .priority = "high", .description = "done"});
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(next_text(*ch), R"(["1",null,"sync","sync",{}])");
  EXPECT_EQ(next_text(*ch),
            std::format(R"(["1",null,"{}","alert",{{"body":"done","header":"CI","id":{},"priority":"high","title":"Deploy"}}])",
                        alerts, *id));

  ASSERT_TRUE(svc().push_notification({.event = "Quiet", .alert = false}));
  EXPECT_EQ(next_text(*ch), R"(["1",null,"sync","sync",{}])");
  // Silence can only be shown by waiting, here for 300 ms. An alert that came later still would be
  // caught by the next read, which expects the account frame.
  EXPECT_EQ(ch->receive(std::chrono::milliseconds(300)).kind, WsEvent::Kind::TimedOut) << "an alert that was not asked for";

  ASSERT_TRUE(svc().change_account(R"({"username":"renamed"})"));
  EXPECT_EQ(next_text(*ch), R"([null,null,"sync","account",{}])") << "a broadcast carries no join ref";
  EXPECT_EQ(str(parse_json(call("GET", "/account", bearer).body)->root, "username"), "renamed");

  EXPECT_EQ(call("POST", "/notifications/mark-read", bearer).status, 200);
  // Marking as read nudges the sync topic too, so a client learns of history changes and not just
  // of new notifications.
  EXPECT_EQ(next_text(*ch), R"(["1",null,"sync","sync",{}])");

  auto closed = svc().close_topic(alerts);
  ASSERT_TRUE(closed);
  // The count is the number of joined channels that were closed.
  EXPECT_EQ(*closed, 1);
  EXPECT_EQ(next_text(*ch), std::format(R"(["1","1","{}","phx_close",{{}}])", alerts));

  auto dropped = svc().drop_sockets(1001);
  ASSERT_TRUE(dropped);
  // Closing the topic above left the socket itself open, so there is still one to drop.
  EXPECT_EQ(*dropped, 1);
  auto end = ch->receive();
  EXPECT_EQ(end.kind, WsEvent::Kind::Closed) << end.data;
  EXPECT_EQ(end.close_code, 1001);
}

// Each case sends two joins of the same topic. The first must be refused with the given reason;
// the second tells a refusal that is used up from one that lasts.
TEST_F(DoubleTest, JoinsAreRefusedAsScriptedOrWhenNotAllowed) {
  struct Case {
    const char* name;
    // An ASSERT inside these lambdas returns from the lambda alone, so the loop goes on and the
    // reply check then fails as well.
    std::function<void(DoubleProcess&, const std::string& token)> script;
    std::string topic;
    std::string reason;
    bool refused_again;  // a second join of the same topic is refused too
    // The value goes into the expected frame as raw JSON, so a string carries its own quotes and
    // null has none.
    std::string join_ref = "\"5\"";  // a topic that is not routed is answered without one
  };
  const std::vector<Case> cases = {
      {"scripted refusal of sync", [](auto& s, auto&) { ASSERT_TRUE(s.refuse_next_join("sync")); }, "sync",
       "unauthorized", false},
      {"scripted refusal of any topic", [](auto& s, auto&) { ASSERT_TRUE(s.refuse_next_join({}, "expired")); },
       "sync", "expired", false},
      {"revoked token", [](auto& s, auto& t) { ASSERT_TRUE(s.revoke_token(t)); }, "sync", "unauthorized", true},
      {"unknown destination", [](auto&, auto&) {}, "alerts:999", "unknown destination", true},
      {"unknown topic", [](auto&, auto&) {}, "news", "unmatched topic", true, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bearer = token();
    auto ch = channel(bearer);
    ASSERT_NE(ch, nullptr);
    // Runs after the socket is open because a token revoked earlier would be tested at the
    // upgrade, not at the join.
    c.script(svc(), bearer);
    ASSERT_TRUE(ch->send(std::format(R"(["5","5","{}","phx_join",{{}}])", c.topic)));
    EXPECT_EQ(next_text(*ch),
              std::format(R"([{},"5","{}","phx_reply",{{"response":{{"reason":"{}"}},"status":"error"}}])", c.join_ref,
                          c.topic, c.reason));
    // New refs set this reply apart from the first one. The scripted refusals were spent on the
    // first join, so sync now succeeds; a revoked token, an unknown destination and an unknown
    // topic stay refused.
    ASSERT_TRUE(ch->send(std::format(R"(["6","6","{}","phx_join",{{}}])", c.topic)));
    auto again = next_text(*ch);
    // Compares two booleans, so a join that should now succeed fails the test if it is refused,
    // and the other way round.
    EXPECT_EQ(again.find(R"("status":"error")") != std::string::npos, c.refused_again) << again;
  }

  // The upgrade itself needs the bearer header and the serializer version.
  auto no_bearer = WsTestClient::connect(svc().api_port(), kChannelTarget, svc().ca_file(), std::nullopt);
  ASSERT_FALSE(no_bearer);
  EXPECT_EQ(no_bearer.error().http_status, 403) << no_bearer.error().text;
  // The token is valid here, which leaves the version as the reason for the 400.
  auto old_version = WsTestClient::connect(svc().api_port(), "/client/websocket?vsn=1.0.0", svc().ca_file(), token());
  ASSERT_FALSE(old_version);
  EXPECT_EQ(old_version.error().http_status, 400) << old_version.error().text;
}

TEST_F(DoubleTest, AnswersLikeAPhoenixServer) {
  const auto bearer = token();
  auto ch = channel(bearer);
  ASSERT_NE(ch, nullptr);
  // A second join of a joined topic: the new join is answered, then the old one is closed.
  ASSERT_TRUE(ch->send(R"(["1","1","sync","phx_join",{}])"));
  EXPECT_EQ(next_text(*ch), R"(["1","1","sync","phx_reply",{"response":{},"status":"ok"}])");
  // The join ref moves from "1" to "3". The close frame for the old join carries "1", so a client
  // can tell that it does not concern the new one.
  ASSERT_TRUE(ch->send(R"(["3","3","sync","phx_join",{}])"));
  EXPECT_EQ(next_text(*ch), R"(["3","3","sync","phx_reply",{"response":{},"status":"ok"}])");
  EXPECT_EQ(next_text(*ch), R"(["1","1","sync","phx_close",{}])");
  // Events on a topic not joined, and a leave of one, are answered without a join ref or with ok.
  ASSERT_TRUE(ch->send(R"(["9","4","alerts:1","ping",{}])"));
  EXPECT_EQ(next_text(*ch), R"([null,"4","alerts:1","phx_reply",{"response":{"reason":"unmatched topic"},"status":"error"}])");
  ASSERT_TRUE(ch->send(R"(["9","5","alerts:1","phx_leave",{}])"));
  EXPECT_EQ(next_text(*ch), R"(["9","5","alerts:1","phx_reply",{"response":{},"status":"ok"}])");
  // A crash of the channel on the server.
  auto crashed = svc().close_topic("sync", "phx_error");
  ASSERT_TRUE(crashed);
  EXPECT_EQ(*crashed, 1);
  EXPECT_EQ(next_text(*ch), R"(["3","3","sync","phx_error",{"reason":"channel_crash"}])");
  // Text that is not a frame ends the socket.
  ASSERT_TRUE(ch->send("not json"));
  auto end = ch->receive();
  EXPECT_EQ(end.kind, WsEvent::Kind::Closed) << end.data;
  EXPECT_EQ(end.close_code, 1011);

  // A socket silent for the idle time is closed by the server.
  ASSERT_TRUE(svc().set_idle_timeout(0.5));
  auto quiet = channel(bearer);
  ASSERT_NE(quiet, nullptr);
  // The 20 seconds are a generous upper bound for a slow machine; the double should close after
  // about half a second.
  auto idle_end = quiet->receive(std::chrono::seconds(20));
  EXPECT_EQ(idle_end.kind, WsEvent::Kind::Closed) << idle_end.data;
  EXPECT_EQ(idle_end.close_code, 1000);
}

// The log is checked against what was really sent, first for plain requests and then for a socket.
// Indices count from the reset in SetUp, so an extra API call added in the middle would shift the
// later ones.
TEST_F(DoubleTest, RecordsEveryRequestAndChannelFrame) {
  const auto bearer = token();
  const Headers sent = {{"content-type", "application/json"},
                        {"accept", "application/json"},
                        {"accept-language", "de-CH"},
                        {"authorization", "Bearer " + bearer}};
  const std::string body = R"({"device":"dev-9","type":"linux"})";
  ASSERT_TRUE(svc().api("POST", "/destinations/register", sent, body));
  ASSERT_TRUE(svc().api("GET", "/sync?cursor=" + percent_encode("a b/c"), {{"authorization", "Bearer " + bearer}}));
  // A refused request has to be logged too.
  ASSERT_TRUE(svc().api("DELETE", "/notifications", {{"authorization", "Bearer nope"}}));

  auto log = svc().requests();
  ASSERT_TRUE(log) << log.error();
  // Issuing the token above is not among the three, so calls that steer the double leave no trace
  // in this log.
  ASSERT_EQ(log->size(), 3u);
  const auto& reg = (*log)[0];
  EXPECT_EQ(reg.method, "POST");
  EXPECT_EQ(reg.path, "/2/destinations/register");
  EXPECT_EQ(reg.body, body);
  Headers own;  // the headers the caller chose, without those that curl adds
  // Order and spelling of the header names are part of the comparison with sent, so the log must
  // keep both as received.
  for (const auto& h : reg.headers)
    if (h.first != "Host" && h.first != "Content-Length") own.push_back(h);
  EXPECT_EQ(own, sent);
  const auto& sync = (*log)[1];
  EXPECT_EQ(sync.method, "GET");
  EXPECT_EQ(sync.path, "/2/sync");
  // The query stays encoded as it was on the wire: "a b/c" appears as "a%20b%2Fc".
  EXPECT_EQ(sync.query, "cursor=a%20b%2Fc");
  EXPECT_EQ(sync.target, "/2/sync?cursor=a%20b%2Fc");
  // No body is logged as an absent value, not as an empty string.
  EXPECT_EQ(sync.body, std::nullopt);
  // The header was sent in lower case, so this lookup has to ignore case.
  EXPECT_EQ((*log)[2].header("Authorization"), "Bearer nope");
  // The argument is the number of entries to skip: 2 of 3 leaves the DELETE. The upgrade further
  // down is found the same way with 3.
  auto tail = svc().requests(2);
  ASSERT_TRUE(tail);
  ASSERT_EQ(tail->size(), 1u);
  EXPECT_EQ(tail->front().method, "DELETE");

  auto ch = channel(bearer);
  ASSERT_NE(ch, nullptr);
  ASSERT_TRUE(ch->send(R"(["1","1","sync","phx_join",{}])"));
  // Reading the reply before closing makes sure that the "out" frame exists by the time of the
  // close; the text itself is checked elsewhere.
  next_text(*ch);
  ch->close(1000, "reconnect");
  std::vector<LoggedFrame> frames;
  // The double sees the close some time after the client sends it, so the log is read again until
  // its last entry is "close". At most 99 pauses of 20 ms, about two seconds, pass before the size
  // check fails.
  for (int i = 0; i < 100 && (frames.empty() || frames.back().dir != "close"); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto f = svc().frames();
    ASSERT_TRUE(f) << f.error();
    frames = *f;
  }
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].dir, "open");
  EXPECT_EQ(frames[1].dir, "in");
  EXPECT_EQ(frames[1].text, R"(["1","1","sync","phx_join",{}])");
  EXPECT_EQ(frames[2].dir, "out");
  EXPECT_EQ(frames[3].dir, "close");
  EXPECT_EQ(frames[3].code, 1000);
  EXPECT_EQ(frames[3].reason, "reconnect");
  auto upgrade = svc().requests(3);
  ASSERT_TRUE(upgrade);
  ASSERT_EQ(upgrade->size(), 1u);
  EXPECT_EQ(upgrade->front().target, kChannelTarget);
  // The channel carries the token in a header of its own, without the "Bearer " scheme that API
  // calls use.
  EXPECT_EQ(upgrade->front().header("x-nimbet-bearer"), bearer);
}

// Each case scripts a failure and then asks for the account: first the expected number of failing
// answers, then a normal one. Zero failures means that the method or path of the script does not
// match GET /2/account.
TEST_F(DoubleTest, ScriptedFailuresAnswerTheMatchingRequestsOnly) {
  struct Case {
    const char* name;
    FailureSpec spec;
    int failures;  // answers with the scripted status before the normal ones
    const char* code;
    std::optional<std::string> retry_after;
  };
  const std::vector<Case> cases = {
      {"server error", {.method = "GET", .path = "/2/account"}, 1, "server_error", {}},
      {"throttled with a hint", {.path = "/2/account", .status = 429, .retry_after = "120"}, 1, "throttled", "120"},
      {"twice", {.path = "/2/account", .status = 503, .count = 2}, 2, "server_error", {}},
      {"any problem code", {.status = 403, .code = "access_denied"}, 1, "access_denied", {}},
      {"another method", {.method = "POST", .path = "/2/account"}, 0, nullptr, {}},
      {"another path", {.path = "/2/sync"}, 0, nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed between cases: a failure that matched nothing is still pending and could hit a later
    // request.
    ASSERT_TRUE(svc().reset());
    const auto bearer = token();
    ASSERT_TRUE(svc().fail_next(c.spec));
    for (int i = 0; i < c.failures; ++i) {
      auto r = call("GET", "/account", bearer);
      expect_problem(r, c.spec.status, c.code);
      // Also compares the absent value, so cases without a hint fail if the header appears.
      EXPECT_EQ(r.header("retry-after"), c.retry_after);
    }
    EXPECT_EQ(call("GET", "/account", bearer).status, 200);
  }

  // A body that is no problem document.
  ASSERT_TRUE(svc().reset());
  // A raw body replaces the problem document, so the client side can be tested against what a
  // gateway in between might answer.
  ASSERT_TRUE(svc().fail_next({.path = "/2/sync", .status = 502, .raw_body = "<html>bad gateway</html>"}));
  auto html = call("GET", "/sync", token());
  EXPECT_EQ(html.status, 502);
  EXPECT_EQ(html.body, "<html>bad gateway</html>");
}

TEST_F(DoubleTest, EveryAuthenticatedCallChecksTheBearer) {
  const auto bearer = token();
  const auto revoked = token();
  ASSERT_TRUE(svc().revoke_token(revoked));
  // The calls on /notifications/1 below need that notification to exist; its content does not
  // matter.
  ASSERT_TRUE(svc().push_notifications({{}, {}}));
  auto reg = call("POST", "/destinations/register", bearer, R"({"device":"dev-1","type":"linux"})");
  const auto destination = i64(parse_json(reg.body)->root, "id");

  struct Call {
    std::string method, path;
    std::optional<std::string> body;
  };
  // The order counts: notification 1 is read before it is deleted, and both come before the whole
  // history is cleared.
  const std::vector<Call> calls = {
      {"GET", "/auth/session", {}},
      {"GET", "/account", {}},
      {"POST", "/auth/handoff", "{}"},
      {"GET", "/sync", {}},
      {"GET", "/notifications/1", {}},
      {"DELETE", "/notifications/1", {}},
      {"POST", "/notifications/mark-read", {}},
      {"DELETE", "/notifications", {}},
      {"POST", "/destinations/register", R"({"device":"dev-1","type":"linux"})"},
      {"PUT", "/destinations/current", R"({"device":"dev-1","dnd":false,"min_priority":"normal"})"},
      {"PUT", std::format("/destinations/{}/pause", destination), R"({"paused":true})"},
      {"DELETE", "/auth/session", {}},  // last: it ends the session
  };
  // In turn: no header, a token never issued, a revoked one, a valid token under the wrong scheme,
  // and the scheme with no token.
  const std::vector<std::optional<std::string>> refused = {
      std::nullopt, "Bearer unknown", "Bearer " + revoked, "Token " + bearer, "Bearer"};
  for (const auto& c : calls) {
    SCOPED_TRACE(c.method + " " + c.path);
    for (const auto& auth : refused) {
      Headers headers = {{"accept", "application/json"}};
      if (c.body) headers.emplace_back("content-type", "application/json");
      if (auth) headers.emplace_back("authorization", *auth);
      // Sent without the call() helper, which would put its own scheme in front of these values.
      auto r = svc().api(c.method, c.path, headers, c.body);
      ASSERT_TRUE(r) << r.error();
      expect_problem(*r, 401, "invalid_token");
    }
    // The good call comes after the refused ones, so it also shows that they changed nothing: had
    // a refused DELETE taken effect, notification 1 would give 404 here.
    auto ok = call(c.method, c.path, bearer, c.body);
    EXPECT_GE(ok.status, 200) << ok.body;
    EXPECT_LT(ok.status, 300) << ok.body;
  }
  expect_problem(call("GET", "/auth/session", bearer), 401, "invalid_token");  // signed out
}

TEST_F(DoubleTest, DestinationsRegisterSaveSettingsPauseAndSignOut) {
  const auto bearer = token();
  auto reg = call("POST", "/destinations/register", bearer, R"({"device":"dev-1","name":"Desk","type":"linux"})");
  ASSERT_EQ(reg.status, 200) << reg.body;
  const auto id = i64(parse_json(reg.body)->root, "id");
  // The whole body is compared, which pins the defaults of a new destination and the order of its
  // members. The name sent with the registration is not echoed.
  EXPECT_EQ(reg.body, std::format(R"({{"confirmed":true,"dnd":false,"id":{},"min_priority":"very_low","paused":false,)"
                                  R"("quiet_hours":{{"allow_emergency":false,"enabled":false}},"sounds":{{}},"type":"linux"}})",
                                  id));
  // The device name identifies a destination: registering dev-1 again gives the same id, while
  // dev-2 gets another.
  EXPECT_EQ(i64(parse_json(call("POST", "/destinations/register", bearer,
                                R"({"device":"dev-1","type":"linux"})").body)->root, "id"), id);
  EXPECT_NE(i64(parse_json(call("POST", "/destinations/register", bearer,
                                R"({"device":"dev-2","type":"linux"})").body)->root, "id"), id);

  auto saved = call("PUT", "/destinations/current", bearer,
                    R"({"device":"dev-1","dnd":true,"min_priority":"high","quiet_hours":{"allow_emergency":true,)"
                    R"("enabled":true,"end":"07:00","start":"22:00","utc_offset":-300},"sounds":{"high":"chime","normal":"bleep"}})");
  EXPECT_EQ(saved.body, std::format(R"({{"confirmed":true,"dnd":true,"id":{},"min_priority":"high","paused":false,)"
                                    R"("quiet_hours":{{"allow_emergency":true,"enabled":true,"end":"07:00","start":"22:00",)"
                                    R"("utc_offset":-300}},"sounds":{{"high":"chime","normal":"bleep"}},"type":"linux"}})",
                                    id));
  // Quiet hours are in force exactly when both bounds are present.
  auto off = call("PUT", "/destinations/current", bearer,
                  R"({"device":"dev-1","dnd":false,"min_priority":"normal","quiet_hours":{"allow_emergency":false,"enabled":false,"utc_offset":60}})");
  EXPECT_NE(off.body.find(R"("quiet_hours":{"allow_emergency":false,"enabled":false,"utc_offset":60})"), std::string::npos)
      << off.body;
  // The request above left out sounds, and the saved ones remain; a missing member does not clear
  // them.
  EXPECT_NE(off.body.find(R"("sounds":{"high":"chime","normal":"bleep"})"), std::string::npos) << "sounds kept";
  // Pausing names the destination by id in the path, while saving settings names it by device in
  // the body.
  auto paused = call("PUT", std::format("/destinations/{}/pause", id), bearer, R"({"paused":true})");
  EXPECT_NE(paused.body.find(R"("paused":true)"), std::string::npos) << paused.body;

  struct Bad {
    std::string method, path, body;
    long status;
    const char* code;
  };
  // The bearer is valid throughout, so each answer is about the content: 400 for malformed values
  // such as the hour 24:00 or "yes" for a boolean, 404 for a well-formed request that names an
  // unknown device or id.
  for (const auto& b : std::vector<Bad>{
           {"PUT", "/destinations/current",
            R"({"device":"dev-1","dnd":false,"min_priority":"normal","quiet_hours":{"start":"24:00","end":"07:00"}})", 400,
            "invalid_parameters"},
           {"PUT", "/destinations/current", R"({"device":"dev-1","dnd":"yes","min_priority":"normal"})", 400,
            "invalid_parameters"},
           {"PUT", "/destinations/current", R"({"device":"nobody","dnd":false,"min_priority":"normal"})", 404, "not_found"},
           {"POST", "/destinations/register", R"({"type":"linux"})", 400, "invalid_parameters"},
           {"POST", "/destinations/register", R"({"device":"dev-3","type":"beos"})", 400, "invalid_parameters"},
           {"POST", "/destinations/register", "not json", 400, "invalid_parameters"},
           {"PUT", "/destinations/999/pause", R"({"paused":false})", 404, "not_found"},
       }) {
    SCOPED_TRACE(b.method + " " + b.body);
    expect_problem(call(b.method, b.path, bearer, b.body), b.status, b.code);
  }
  // The body is one that was accepted above as JSON, which leaves the content type as the reason
  // for the 415.
  auto plain = svc().api("POST", "/destinations/register",
                         {{"content-type", "text/plain"}, {"authorization", "Bearer " + bearer}},
                         R"({"device":"dev-1","type":"linux"})");
  ASSERT_TRUE(plain);
  expect_problem(*plain, 415, "unsupported_media_type");

  // Signing out with the device removes its destination and ends the token.
  EXPECT_EQ(call("DELETE", "/auth/session", bearer, R"({"device":"dev-1"})").status, 204);
  auto state = svc().state();
  ASSERT_TRUE(state);
  // The state is searched as plain text. That dev-2 is still found shows that signing out removes
  // the named device alone.
  EXPECT_EQ(state->find(R"("device":"dev-1")"), std::string::npos) << *state;
  EXPECT_NE(state->find(R"("device":"dev-2")"), std::string::npos) << *state;
  expect_problem(call("GET", "/auth/session", bearer), 401, "invalid_token");
}

TEST_F(DoubleTest, AccountAndWebHandOff) {
  const auto bearer = token();
  // Sent without the call() helper in order to add accept-language, which the locale of the reply
  // follows. Without that header the locale is "en".
  auto account = svc().api("GET", "/account", {{"accept", "application/json"}, {"accept-language", "fr-CA"},
                                                {"authorization", "Bearer " + bearer}});
  ASSERT_TRUE(account);
  ASSERT_EQ(account->status, 200) << account->body;
  auto a = parse_json(account->body);
  EXPECT_EQ(str(a->root, "locale"), "fr-CA");
  EXPECT_FALSE(str(a->root, "username").empty());
  EXPECT_EQ(str(a->root["plan"], "kind"), "free");
  EXPECT_EQ(str(a->root["plan"]["action"], "kind"), "checkout");
  EXPECT_EQ(str(parse_json(call("GET", "/account", bearer).body)->root, "locale"), "en");

  auto handoff = call("POST", "/auth/handoff", bearer, R"({"return_to":"/account/billing"})");
  ASSERT_EQ(handoff.status, 200) << handoff.body;
  auto url = str(parse_json(handoff.body)->root, "handoff_url");
  EXPECT_TRUE(url.starts_with(svc().base_url() + "/")) << url;
  // The return path is percent-encoded as a query value, so each "/" becomes %2F.
  EXPECT_TRUE(url.ends_with("?return_to=%2Faccount%2Fbilling")) << url;
  // A return path without a leading slash is refused.
  expect_problem(call("POST", "/auth/handoff", bearer, R"({"return_to":"account"})"), 400, "invalid_parameters");
}

}  // namespace
}  // namespace nimbet::e2e
