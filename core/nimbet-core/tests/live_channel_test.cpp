/*
 * Runs the channel driver against scripted sockets, scripted HTTP answers, a hand-filled
 * credential store and a clock that moves only when told, and checks each frame, close reason,
 * pull and wait. A typical test starts the driver, settles until nothing more happens, pushes
 * server frames into the socket, settles again and then moves time. Waits are checked to the
 * millisecond, which works because the jitter seed and the source of choices are fixed. The order
 * of push, settle and advance matters: a pushed frame has an effect only once the loop runs, and
 * an HTTP request is answered with whatever answer is set at that moment.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fixed_random.hpp"
#include "nimbet.hpp"
#include "nimbet_state.hpp"
#include "nimbet/channel.hpp"
#include "problem_body.hpp"
#include "recorders.hpp"
#include "scripted_http.hpp"
#include "scripted_ws.hpp"
#include "store_test_support.hpp"
#include "test_loop.hpp"

namespace nimbet {
namespace {

using testing::ScriptedSocket;

using testing::ListRandom;
using testing::problem_json;

// The form websocket_url gives for the fixture's base URL. One test also passes it straight to
// channel_task, without the driver.
constexpr const char* kUrl = "wss://api.test/client/websocket?vsn=2.0.0";
// A frame is an array of join ref, ref, topic, event and payload. A join carries "1" in both refs
// on each topic, so refs alone cannot tell two joins of the same topic apart; several tests below
// depend on that.
constexpr const char* kSyncJoin = R"(["1","1","sync","phx_join",{}])";
constexpr const char* kSyncJoined = R"(["1","1","sync","phx_reply",{"status":"ok","response":{}}])";

// Heartbeats belong to no join, hence the null join ref. The first one on a connection has ref 2
// and the next has 3, unaffected by the refs used on an alerts topic. Doubled braces are
// std::format escapes, so the payload comes out as {}.
std::string heartbeat(int ref) { return std::format(R"([null,"{}","phoenix","heartbeat",{{}}])", ref); }
std::string join_of(std::string_view topic) {
  return std::format(R"(["1","1","{}","phx_join",{{}}])", topic);
}
std::string joined_of(std::string_view topic) {
  return std::format(R"(["1","1","{}","phx_reply",{{"status":"ok","response":{{}}}}])", topic);
}
std::string problem(std::string_view code, int status) { return problem_json(code, "no", status); }

using Alerts = testing::RecordingAlerts;

// Fixture for one core with its driver. Its members are shared with the scripted parts, so a test
// can change an answer or push a frame between two settles and the running driver meets it.
class LiveChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    store = store_test::open_file_store(dir.file("store.sqlite"));
    ASSERT_TRUE(store);
    // The seed is written before the core is created, so the same waits hold in each run. They are
    // about 0.7123 of 1, 2, 4, 8, 16 and 32 s: 712, 1424, 2849, 5698, 11397 and 22794 ms.
    store_test::RawDb(dir.file("store.sqlite"))
        .exec("UPDATE sync_meta SET jitter_seed = -1");  // jitter 924632
    creds->load_answer = CredentialState::stored("tok-1");
    Config config = Config::default_config();
    config.base_url = "https://api.test/";
    core = Nimbet::create(config, http, creds, store, loop.timer, ws);
    status_sub = core->subscribe_status(make_listener([this] { ++status_changes; }));
  }
  // The driver normally never ends, so it is still suspended here. Cancelling it now ends it while
  // the fixture's members, which are destroyed after TearDown, still exist.
  void TearDown() override { loop.executor.cancel_all(); }

  void start() { driver = loop.start(channel_driver(core, rng)); }

  // Runs until idle, answering every waiting HTTP request while `auto_answer` is on, and every
  // heartbeat sent while `answer_heartbeats` is on.
  void settle() {
    // Both helpers are called in each round before the exit test, so one having work does not hold
    // back the other. An answer can cause new requests or frames, hence the loop; it ends at the
    // first round that answered nothing, which needs release to return false for a request already
    // answered.
    for (;;) {
      loop.run();
      const bool beats = answer_heartbeats && reply_to_heartbeats();
      const bool answered = auto_answer && answer_waiting();
      if (!beats && !answered) return;
    }
  }
  // Keeps one position per socket in beats_seen, starting at 0, so each sent frame is looked at
  // once and no heartbeat is answered twice. The reply repeats the heartbeat's own ref, because
  // the driver accepts only the ref it awaits.
  bool reply_to_heartbeats() {
    bool any = false;
    for (std::size_t i = 0; i < sockets(); ++i) {
      std::vector<std::string> texts = socket(i)->sent_texts();
      std::size_t& seen = beats_seen[i];
      for (; seen < texts.size(); ++seen) {
        std::optional<PhoenixMessage> m = decode_frame(texts[seen]);
        if (!m || m->topic != "phoenix" || m->event != "heartbeat" || !m->ref) continue;
        socket(i)->push_text(
            std::format(R"([null,"{}","phoenix","phx_reply",{{"status":"ok","response":{{}}}}])", *m->ref));
        any = true;
      }
    }
    return any;
  }
  // Settles after each step, so requests caused by a timer are answered before time goes on. With
  // heartbeats answered, 29999 ms becomes 29 steps of 1000 and one of 999; otherwise it is a
  // single jump. The do-while makes advance(0) settle once as well.
  void advance(std::uint64_t ms) {
    // Heartbeats are answered as they are sent: time moves in steps short of the heartbeat interval.
    const std::uint64_t step = answer_heartbeats ? 1000 : ms;
    std::uint64_t left = ms;
    do {
      const std::uint64_t now = std::min(step, left);
      loop.advance(now);
      settle();
      left -= now;
    } while (left > 0);
  }
  // Pulls get the sync_answer of this moment, which is how a test makes one pass fail and the next
  // succeed. Everything else, such as the account refresh, gets a 500; the tests rely on such a
  // failure leaving the connection alone. The size is read again each turn, in case a release adds
  // requests.
  bool answer_waiting() {
    bool any = false;
    for (std::size_t i = 0; i < http->requests().size(); ++i) {
      const std::string& url = http->request(i).url;
      if (url.starts_with("https://api.test/2/sync")) {
        any |= http->release(i, sync_answer);
      } else {
        any |= http->release(i, testing::json_response(500, problem("server_error", 500)));
      }
    }
    return any;
  }
  // Compares the whole URL, so a request with a query string would not be counted. Pulls are
  // counted by prefix in sync_requests() instead, which accepts whatever follows the path.
  std::size_t requests_to(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : http->requests()) n += r.url == std::format("https://api.test/2{}", path) ? 1 : 0;
    return n;
  }
  std::size_t sync_requests() const {
    std::size_t n = 0;
    for (const auto& r : http->requests()) n += r.url.starts_with("https://api.test/2/sync") ? 1 : 0;
    return n;
  }
  // The "when" value steers what follows the page: "routinely" ends the cycle, "immediately" makes
  // it pull another page, and "withheld" leaves a catch-up pass for the next heartbeat. The cursor
  // ends up in the store, where tests read it to see which page was applied last.
  static HttpResult sync_page(std::string_view when, std::string_view cursor = "c1") {
    return testing::json_response(
        200,
        std::format(R"({{"cursor":"{}","next_pull":{{"delay_ms":0,"when":"{}"}},"ops":[],"reset":false}})",
                    cursor, when));
  }
  std::shared_ptr<ScriptedSocket> socket(std::size_t i) const { return ws->sockets().at(i); }
  // Counts connection attempts, including those that fail: a socket prepared with prepare_next
  // adds to the count only when the driver connects with it. That lets expect_next_socket_after
  // measure waits between failed attempts too.
  std::size_t sockets() const { return ws->sockets().size(); }
  // Starts the driver and brings the first connection to a joined "sync" topic.
  std::shared_ptr<ScriptedSocket> live() {
    start();
    settle();
    auto s = ws->last();
    s->push_text(kSyncJoined);
    settle();
    return s;
  }
  // Expects no new socket for `ms` - 1 milliseconds and one more at `ms`.
  void expect_next_socket_after(std::uint64_t ms) {
    const std::size_t before = sockets();
    advance(ms - 1);
    EXPECT_EQ(sockets(), before) << "too early, expected " << ms;
    advance(1);
    EXPECT_EQ(sockets(), before + 1) << "expected a connect after " << ms;
  }

  store_test::TempDir dir;
  testing::TestLoop loop;
  // Always index 0: the loop then asks its sources in the order side tasks, heartbeat, watcher, idle,
  // epoch, receive; the backoff tests its flag before its sleep.
  std::shared_ptr<testing::FirstRandom> rng = std::make_shared<testing::FirstRandom>();
  std::shared_ptr<testing::ScriptedHttp> http = std::make_shared<testing::ScriptedHttp>();
  std::shared_ptr<testing::ManualCredentialStore> creds = std::make_shared<testing::ManualCredentialStore>();
  std::shared_ptr<testing::ScriptedConnector> ws = std::make_shared<testing::ScriptedConnector>();
  std::shared_ptr<Store> store;
  std::shared_ptr<Nimbet> core;
  std::shared_ptr<Subscription> status_sub;
  int status_changes = 0;
  // When off, requests stay pending until a test turns it on again and settles; this is how a pass
  // is held open while frames arrive.
  bool auto_answer = true;
  bool answer_heartbeats = false;
  std::map<std::size_t, std::size_t> beats_seen;  // socket index: sent frames looked at
  // Read at the time of release, not when the request was sent.
  HttpResult sync_answer = sync_page("routinely");
  // The outer optional is empty while the driver runs and holds its result once it has ended, so
  // EXPECT_FALSE(*driver) means it is still running.
  std::shared_ptr<std::optional<NimbetResult<>>> driver;
};

// http becomes ws and https becomes wss whatever the letter case, trailing slashes are dropped,
// and a websocket scheme already given keeps its spelling, as WSS does. A ws URL passes only with
// allow_plaintext. The "httpss" row shows that the scheme must match as a whole, not just begin
// with "https".
TEST(WebsocketUrl, SchemesAndPlainText) {
  struct Case {
    const char* base;
    bool plaintext;
    NimbetResult<std::string> url;
  } cases[] = {
      {"https://api.test/", false, "wss://api.test/client/websocket?vsn=2.0.0"},
      {"https://api.test///", false, "wss://api.test/client/websocket?vsn=2.0.0"},
      {"HtTpS://api.test", false, "wss://api.test/client/websocket?vsn=2.0.0"},
      {"WSS://api.test", false, "WSS://api.test/client/websocket?vsn=2.0.0"},
      {"HTTP://localhost:4000", false,
       std::unexpected(NimbetError::insecure_url("ws://localhost:4000/client/websocket?vsn=2.0.0"))},
      {"HTTP://localhost:4000", true, "ws://localhost:4000/client/websocket?vsn=2.0.0"},
      {"ws://localhost", false,
       std::unexpected(NimbetError::insecure_url("ws://localhost/client/websocket?vsn=2.0.0"))},
      {"ws://localhost", true, "ws://localhost/client/websocket?vsn=2.0.0"},
      {"ftp://x", false, std::unexpected(NimbetError::insecure_url("ftp://x/client/websocket?vsn=2.0.0"))},
      {"api.test", false, std::unexpected(NimbetError::insecure_url("api.test/client/websocket?vsn=2.0.0"))},
      {"httpss://api.test", false,
       std::unexpected(NimbetError::insecure_url("httpss://api.test/client/websocket?vsn=2.0.0"))},
  };
  for (const auto& c : cases) {
    Config config{.base_url = c.base, .api_version = "2", .allow_plaintext = c.plaintext};
    EXPECT_EQ(websocket_url(config), c.url) << c.base;
  }
  const Config plain{.base_url = "http://h", .api_version = "2", .allow_plaintext = false};
  EXPECT_EQ(to_string(websocket_url(plain).error()),
            "refusing to send credentials to a non-https URL: ws://h/client/websocket?vsn=2.0.0");
}

TEST_F(LiveChannel, TopicsFollowTheListenersAndTheDestinationId) {
  EXPECT_EQ(channel_topic(*core, ChannelKind::Sync), "sync");
  EXPECT_EQ(channel_topic(*core, ChannelKind::Alerts), std::nullopt);
  // A negative id is a real destination; 0 is the value that stands for none in the state. An id
  // alone gives no topic, as a listener is needed too.
  core->state().remember_alert_destination(-5);
  EXPECT_EQ(channel_topic(*core, ChannelKind::Alerts), std::nullopt);  // nobody listens
  auto listener = std::make_shared<Alerts>();
  auto sub = core->subscribe_alerts(listener);
  EXPECT_EQ(channel_topic(*core, ChannelKind::Alerts), "alerts:-5");
  core->state().forget_alert_destination();
  EXPECT_EQ(channel_topic(*core, ChannelKind::Alerts), std::nullopt);
}

// Separates what happens on connecting from what happens on the join reply. Before the reply the
// status is Connecting and just the initial pass has run; the reply makes it Live, asks for a
// registration, and starts a second pass and an account refresh.
TEST_F(LiveChannel, HandshakeJoinAndLive) {
  start();
  settle();
  ASSERT_EQ(sockets(), 1u);
  auto s = socket(0);
  ASSERT_EQ(s->connects().size(), 1u);
  EXPECT_EQ(s->connects()[0].url, kUrl);
  EXPECT_EQ(s->connects()[0].headers, (HeaderList{{"x-nimbet-bearer", "tok-1"}}));
  EXPECT_EQ(s->sent_texts(), std::vector<std::string>{kSyncJoin});
  EXPECT_EQ(core->connection_status(), ConnectionStatus::Connecting);
  EXPECT_EQ(sync_requests(), 1u);  // the driver's initial pass
  EXPECT_EQ(requests_to("/account"), 0u);

  // Clears what start-up may have set, so that the flag seen below can only come from the join
  // reply.
  core->state().registration_dirty.take();
  status_changes = 0;
  s->push_text(kSyncJoined);
  settle();
  EXPECT_EQ(core->connection_status(), ConnectionStatus::Live);
  EXPECT_TRUE(core->state().registration_dirty.is_set());
  EXPECT_EQ(sync_requests(), 2u);
  EXPECT_EQ(requests_to("/account"), 1u);
  EXPECT_GE(status_changes, 1);
  EXPECT_TRUE(s->closes().empty());
  EXPECT_FALSE(*driver);
}

TEST_F(LiveChannel, HeartbeatsEveryThirtySecondsAndRepliesKeepTheConnection) {
  auto s = live();
  EXPECT_EQ(core->connection_status(), ConnectionStatus::Live);
  advance(30000);
  EXPECT_EQ(s->sent_texts(), (std::vector<std::string>{kSyncJoin, heartbeat(2)}));
  // The reply must repeat ref 2. Without it the connection would be given up at 60 s instead of
  // sending heartbeat 3.
  s->push_text(R"([null,"2","phoenix","phx_reply",{"status":"ok","response":{}}])");
  settle();
  advance(30000);
  EXPECT_EQ(s->sent_texts(), (std::vector<std::string>{kSyncJoin, heartbeat(2), heartbeat(3)}));
  EXPECT_TRUE(s->closes().empty());  // the reply at 30 s counts as traffic
  EXPECT_EQ(sockets(), 1u);
}

// With nothing received after the join reply at 0 s, the heartbeat goes out at 30 s and the
// connection ends at exactly 60 s. The reconnects then show the waits growing while attempts fail.
TEST_F(LiveChannel, SilenceEndsTheConnectionAndTheBackoffFollowsTheSeed) {
  auto s = live();
  // Four failing connects use up the first four waits; the fifth attempt, after 11397 ms, gets a
  // working socket and sends its join.
  for (int i = 0; i < 4; ++i) ws->prepare_next()->fail_connect(WsError::connect_failed("refused"));
  advance(59999);
  EXPECT_TRUE(s->closes().empty());
  EXPECT_EQ(s->sent_texts().size(), 2u);  // the join and the heartbeat at 30 s
  advance(1);
  ASSERT_EQ(s->closes().size(), 1u);
  EXPECT_EQ(s->closes()[0].code, 1000);
  EXPECT_EQ(s->closes()[0].reason, "reconnect");
  EXPECT_EQ(core->connection_status(), ConnectionStatus::Live);  // kept between attempts
  // Jitter 924632: waits of 712, 1424, 2849, 5698 and 11397 ms.
  for (std::uint64_t wait : {712u, 1424u, 2849u, 5698u, 11397u}) expect_next_socket_after(wait);
  EXPECT_EQ(core->connection_status(), ConnectionStatus::Connecting);
  EXPECT_EQ(ws->last()->connects().at(0).headers, (HeaderList{{"x-nimbet-bearer", "tok-1"}}));
  EXPECT_EQ(ws->last()->sent_texts(), std::vector<std::string>{kSyncJoin});
}

// Even binary data, text that is no frame, and frames for unknown topics count as traffic. None of
// them may close the connection or be treated as an error.
TEST_F(LiveChannel, AnyMessageRestartsTheIdleTimer) {
  // Every heartbeat is answered when it is sent; the other kinds of message arrive with the replies.
  // Heartbeats come every 30 s, so an unanswered one ends a connection no later than the idle limit
  // would: the limit is seen at work when the last message arrives with the last reply.
  auto s = live();
  auto answer = [&](int ref) {
    s->push_text(std::format(R"([null,"{}","phoenix","phx_reply",{{"status":"ok","response":{{}}}}])", ref));
  };
  advance(30000);
  answer(2);
  s->push_binary("\x01\x02");
  settle();
  advance(30000);
  answer(3);
  s->push_text("not a frame");
  settle();
  advance(30000);
  answer(4);
  s->push_text(R"([null,null,"elsewhere","sync",{}])");  // a topic without a channel
  settle();
  // The last messages came at 90 s, so the limit falls at 150 s. The heartbeat sent at 120 s, ref
  // 5, is left unanswered and is the last frame sent.
  advance(59999);
  EXPECT_TRUE(s->closes().empty());
  advance(1);
  ASSERT_EQ(s->closes().size(), 1u);
  EXPECT_EQ(s->closes()[0].reason, "reconnect");
  EXPECT_EQ(s->sent_texts().back(), heartbeat(5));
}

// One way for a live connection to end. The cause acts on the joined socket and may move the
// clock; the name becomes part of the test name, so it may hold only letters, digits and
// underscores.
struct ReconnectCause {
  const char* name;
  std::function<void(ScriptedSocket&, testing::TestLoop&)> cause;
};

class Reconnects : public LiveChannel, public ::testing::WithParamInterface<ReconnectCause> {};

// Whatever ended the connection, the driver closes its own side once with code 1000, even after
// the peer's 1001. The wait is the first step, 712 ms, because the join had succeeded.
TEST_P(Reconnects, CloseWithReconnectThenBackOff) {
  auto s = live();
  GetParam().cause(*s, loop);
  settle();
  ASSERT_EQ(s->closes().size(), 1u);
  EXPECT_EQ(s->closes()[0].code, 1000);
  EXPECT_EQ(s->closes()[0].reason, "reconnect");
  expect_next_socket_after(712);
  EXPECT_EQ(ws->last()->sent_texts(), std::vector<std::string>{kSyncJoin});
}

INSTANTIATE_TEST_SUITE_P(
    Causes, Reconnects,
    ::testing::Values(ReconnectCause{"peer_close",
                                     [](ScriptedSocket& s, testing::TestLoop&) {
                                       s.push_peer_close(1001, "bye");
                                     }},
                      ReconnectCause{"drop", [](ScriptedSocket& s, testing::TestLoop&) { s.push_drop(); }},
                      ReconnectCause{"phx_close",
                                     [](ScriptedSocket& s, testing::TestLoop&) {
                                       // With a null join ref the event is taken to concern the
                                       // current join. One with a ref of another join is dropped,
                                       // as TheEndOfAnOlderJoinIsDroppedAndTheCurrentOneActedOn
                                       // shows.
                                       s.push_text(R"([null,null,"sync","phx_close",{}])");
                                     }},
                      ReconnectCause{"phx_error",
                                     [](ScriptedSocket& s, testing::TestLoop&) {
                                       s.push_text(R"([null,null,"sync","phx_error",{}])");
                                     }},
                      ReconnectCause{"heartbeat_send",
                                     [](ScriptedSocket& s, testing::TestLoop& loop) {
                                       // The join has already been sent, so the next send, and the
                                       // one that fails, is the heartbeat due at 30 s.
                                       s.fail_send(WsError::other("broken pipe"));
                                       loop.advance(30000);
                                     }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveChannel, AFailedJoinClosesWithReconnectThenBacksOff) {
  // This socket connects but fails its first send, which is the join. The socket is open by then,
  // so it has to be closed properly rather than just forgotten.
  auto first = ws->prepare_next();
  first->fail_send(WsError::other("broken pipe"));
  start();
  settle();
  ASSERT_EQ(first->closes().size(), 1u);
  EXPECT_EQ(first->closes()[0].code, 1000);
  EXPECT_EQ(first->closes()[0].reason, "reconnect");
  expect_next_socket_after(712);
  EXPECT_EQ(ws->last()->sent_texts(), std::vector<std::string>{kSyncJoin});
}

TEST_F(LiveChannel, ASuccessfulJoinResetsTheBackoff) {
  // Seven failures cover the attempt at the start and those after the first six waits; the attempt
  // after the seventh wait succeeds. The seventh wait is 42738 ms, about 0.7123 of 60 s and not of
  // 64 s: the doubling stops at a minute.
  for (int i = 0; i < 7; ++i) ws->prepare_next()->fail_connect(WsError::connect_failed("refused"));
  start();
  settle();
  for (std::uint64_t wait : {712u, 1424u, 2849u, 5698u, 11397u, 22794u, 42738u})
    expect_next_socket_after(wait);
  auto s = ws->last();
  s->push_text(kSyncJoined);
  settle();
  s->push_drop();
  settle();
  expect_next_socket_after(712);
}

// A refused "sync" join means the bearer is no good, so backing off would not help. The driver
// reports the rejection once, forgets the cursor, goes Offline and stays idle until a new token
// arrives.
TEST_F(LiveChannel, SyncRefusalRejectsTheBearerOnceAndWaitsForANewToken) {
  sync_answer = sync_page("routinely", "cursor-1");
  start();
  settle();
  // A stored cursor is needed first, or its removal below would prove nothing.
  ASSERT_EQ(store->cursor().value(), std::optional<std::string>("cursor-1"));
  auto s = socket(0);
  s->push_text(R"(["1","1","sync","phx_reply",{"status":"error","response":{"reason":"expired"}}])");
  settle();
  ASSERT_EQ(s->closes().size(), 1u);
  EXPECT_EQ(s->closes()[0].reason, "reauth");
  EXPECT_EQ(creds->rejections, std::vector<AuthFailure>{AuthFailure::ChannelRejected});
  EXPECT_EQ(store->cursor().value(), std::optional<std::string>());
  EXPECT_EQ(core->connection_status(), ConnectionStatus::Offline);
  // Ten minutes is far beyond the backoff, so this shows that the driver waits for a token and not
  // for a timer.
  advance(600000);
  EXPECT_EQ(sockets(), 1u);
  EXPECT_FALSE(*driver);

  // The token is set before the wake, so that the driver finds it when it looks. No time needs to
  // pass before the new connection.
  core->state().bearer.set_token("tok-2");
  core->state().bearer_waker.wake();
  settle();
  ASSERT_EQ(sockets(), 2u);
  EXPECT_EQ(socket(1)->connects().at(0).headers, (HeaderList{{"x-nimbet-bearer", "tok-2"}}));
  EXPECT_EQ(creds->rejections.size(), 1u);
}

// Runs channel_task without the driver, because the driver handles this error itself and keeps
// running, so its text would not be visible. A reply without a reason gives the same error without
// the last part.
TEST_F(LiveChannel, SyncRefusalEndsTheRunWithInvalidToken) {
  struct Case {
    const char* reply;
    const char* text;
  } cases[] = {
      {R"(["1","1","sync","phx_reply",{"status":"error","response":{"reason":"expired"}}])",
       "invalid token: channel rejected: expired"},
      {R"(["1","1","sync","phx_reply",{"status":"error"}])", "invalid token: channel rejected"},
  };
  for (const auto& c : cases) {
    // Set for each case so that each run begins with a token, whatever the refusal before it left
    // behind.
    core->state().bearer.set_token("tok-1");
    auto done = loop.start(channel_task(core, kUrl, 0, core->state().session_epoch.load(), *rng));
    settle();
    ws->last()->push_text(c.reply);
    settle();
    // *done tells whether the task has ended, and **done whether it ended well.
    ASSERT_TRUE(*done);
    ASSERT_FALSE(**done);
    EXPECT_EQ((**done).error().kind, NimbetError::Kind::InvalidToken);
    EXPECT_EQ(to_string((**done).error()), c.text);
  }
}

TEST_F(LiveChannel, EpochChangeSupersedesTheConnection) {
  auto s = live();
  // The counter is raised before the wake, so the woken watcher sees a number different from the
  // one its run started with. A change of epoch is no failure: the next connection opens without a
  // wait.
  core->state().session_epoch.fetch_add(1);
  core->state().epoch_waker.wake();
  settle();
  ASSERT_EQ(s->closes().size(), 1u);
  EXPECT_EQ(s->closes()[0].reason, "superseded");
  // The token is still held: a run for the new epoch starts at once.
  ASSERT_EQ(sockets(), 2u);
  EXPECT_EQ(socket(1)->sent_texts(), std::vector<std::string>{kSyncJoin});
  EXPECT_EQ(core->connection_status(), ConnectionStatus::Connecting);
}

// The connection takes up the alerts topic while it is live, as soon as a listener exists. An
// alert is published only if it can be decoded and came on the alerts topic.
TEST_F(LiveChannel, AlertsTopicJoinedAndAlertsPublished) {
  core->state().remember_alert_destination(42);
  auto s = live();
  EXPECT_EQ(s->sent_texts(), std::vector<std::string>{kSyncJoin});  // nobody listens yet

  auto listener = std::make_shared<Alerts>();
  auto sub = core->subscribe_alerts(listener);
  settle();
  EXPECT_EQ(s->sent_texts(), (std::vector<std::string>{kSyncJoin, join_of("alerts:42")}));
  s->push_text(joined_of("alerts:42"));
  // Of the four alerts, two are published. The one with the text id "8" cannot be decoded, and the
  // one on "sync" has the wrong topic; both are dropped without closing the connection. The array
  // form lists id, header, title, body and priority, and its null body becomes an empty string.
  s->push_text(R"([null,null,"alerts:42","alert",{"id":7,"title":"Deploy","priority":"high"}])");
  s->push_text(R"([null,null,"alerts:42","alert",{"id":"8","title":"Bad","priority":"high"}])");
  s->push_text(R"([null,null,"sync","alert",{"id":9,"title":"Wrong topic","priority":"high"}])");
  s->push_text(R"([null,null,"alerts:42","alert",[10,"H","Array",null,"very_low"]])");
  settle();
  ASSERT_EQ(listener->seen.size(), 2u);
  EXPECT_EQ(listener->seen[0], (Alert{.id = 7, .header = "", .title = "Deploy", .body = "",
                                      .priority = api::Priority::high}));
  EXPECT_EQ(listener->seen[1], (Alert{.id = 10, .header = "H", .title = "Array", .body = "",
                                      .priority = api::Priority::very_low}));
  EXPECT_EQ(core->connection_status(), ConnectionStatus::Live);
  EXPECT_EQ(sockets(), 1u);
  EXPECT_TRUE(s->closes().empty());
}

// Losing the alerts topic costs a rejoin, not the connection. The limit stops a server that keeps
// closing the topic from causing an endless run of joins.
TEST_F(LiveChannel, AlertsTopicRejoinedAtMostThreeTimesPerHeartbeat) {
  core->state().remember_alert_destination(42);
  auto listener = std::make_shared<Alerts>();
  auto sub = core->subscribe_alerts(listener);
  auto s = live();
  auto alert_joins = [&] {
    std::size_t n = 0;
    for (const auto& t : s->sent_texts()) n += t == join_of("alerts:42") ? 1 : 0;
    return n;
  };
  EXPECT_EQ(alert_joins(), 1u);
  const char* events[] = {"phx_close", "phx_error", "phx_close", "phx_close"};
  for (const char* e : events) {
    s->push_text(std::format(R"([null,null,"alerts:42","{}",{{}}])", e));
    settle();
  }
  // One join from the start and three rejoins make four. The heartbeat at 30 s allows more, and
  // the join held back goes out after it, which is why it is the last frame below.
  EXPECT_EQ(alert_joins(), 4u);  // three rejoins; the fourth waits
  advance(30000);
  EXPECT_EQ(alert_joins(), 5u);
  EXPECT_EQ(s->sent_texts().back(), join_of("alerts:42"));
  EXPECT_TRUE(s->closes().empty());
  EXPECT_EQ(sockets(), 1u);
}

TEST_F(LiveChannel, AlertsRefusalForcesARegistrationAndTheNewTopicIsJoined) {
  core->state().remember_alert_destination(42);
  auto listener = std::make_shared<Alerts>();
  auto sub = core->subscribe_alerts(listener);
  auto s = live();
  // Both registration flags are cleared, because the join has already set at least the dirty one;
  // after this only the refusal can set them.
  core->state().registration_forced.store(false);
  core->state().registration_dirty.take();
  s->push_text(R"(["1","1","alerts:42","phx_reply",{"status":"error","response":{"reason":"gone"}}])");
  settle();
  // The refused id is forgotten in memory and in the store, so neither this connection nor a later
  // start would join alerts:42 again.
  EXPECT_EQ(core->state().alert_destination_id.load(), 0);
  EXPECT_EQ(store->alert_destination_id().value(), std::optional<std::int64_t>());
  EXPECT_TRUE(core->state().registration_forced.load());
  EXPECT_TRUE(core->state().registration_dirty.is_set());
  EXPECT_TRUE(s->closes().empty());

  core->state().remember_alert_destination(43);  // what the forced registration brings
  settle();
  EXPECT_EQ(s->sent_texts().back(), join_of("alerts:43"));
  EXPECT_EQ(sockets(), 1u);
}

TEST_F(LiveChannel, ASideTaskRefusedForAuthorizationEndsTheRunThenWaits) {
  // The sync pass keeps the token on a 403 (it rejects only on 401): the run ends with the error and
  // the driver waits with its backoff instead of reconnecting at once.
  sync_answer = testing::json_response(403, problem("access_denied", 403));
  auto s = live();
  ASSERT_EQ(s->closes().size(), 1u);
  EXPECT_EQ(s->closes()[0].reason, "reauth");
  EXPECT_TRUE(core->state().bearer.is_set());
  EXPECT_TRUE(creds->rejections.empty());
  EXPECT_EQ(sockets(), 1u);
  EXPECT_EQ(core->connection_status(), ConnectionStatus::Offline);
  expect_next_socket_after(712);
  // An answered join does not reset this backoff, unlike after a dropped connection: the run still
  // ends with the 403, and the second failure in a row waits 1424 ms.
  ws->last()->push_text(kSyncJoined);
  settle();
  ASSERT_EQ(ws->last()->closes().size(), 1u);
  expect_next_socket_after(1424);  // consecutive failed runs back off further

  // A nudge cuts the wait short.
  ws->last()->push_text(kSyncJoined);
  settle();
  // The third connection has just ended. The nudge opens the fourth without any time passing.
  core->nudge_drivers();
  settle();
  EXPECT_EQ(sockets(), 4u);
}

// Several withheld answers leave a single flag, not one pending pass each. The next heartbeat
// takes the flag and runs one pass.
TEST_F(LiveChannel, WithheldPassesSetTheCatchUpFlagOnce) {
  sync_answer = sync_page("withheld");
  auto s = live();
  const std::size_t after_join = sync_requests();
  sync_answer = sync_page("withheld");
  s->push_text(R"([null,null,"sync","sync",{}])");
  settle();
  s->push_text(R"([null,null,"sync","sync",{}])");
  settle();
  EXPECT_EQ(sync_requests(), after_join + 2);
  sync_answer = sync_page("routinely");
  // The heartbeat at 30 s starts the catch-up. Its answer is "routinely", so the flag is not set
  // again and the count stays put afterwards.
  advance(30000);
  EXPECT_EQ(sync_requests(), after_join + 3);  // one catch-up pass
  advance(30000);
  EXPECT_EQ(sync_requests(), after_join + 3);
}

// A server that keeps asking for another page cannot hold the loop for ever: the cycle stops after
// 300 pulls. The rest is left to the next heartbeat, without the backoff used for failed requests.
TEST_F(LiveChannel, ACycleStoppedAtThePageLimitIsContinuedAtTheNextHeartbeat) {
  answer_heartbeats = true;
  auto s = live();
  const std::size_t before = sync_requests();
  sync_answer = sync_page("immediately");
  s->push_text(R"([null,null,"sync","sync",{}])");
  settle();
  ASSERT_EQ(sync_requests(), before + 300);  // the cycle's limit: the pass fails
  sync_answer = sync_page("routinely", "the-rest");
  // The event came at 0 s and the heartbeat is due at 30 s, so a retry after 712 ms would show up
  // here as an extra pull.
  advance(29999);
  EXPECT_EQ(sync_requests(), before + 300);
  advance(1);  // the heartbeat
  EXPECT_EQ(sync_requests(), before + 301);
  EXPECT_EQ(store->cursor().value(), std::optional<std::string>("the-rest"));
  advance(60000);
  EXPECT_EQ(sync_requests(), before + 301);
  EXPECT_TRUE(s->closes().empty());
}

// The socket can be joined and healthy while the data is stale. Behind reports that, lasts through
// each failed retry and gives way to Live once a pass succeeds.
TEST_F(LiveChannel, AFailingSyncIsNotShownAsUpToDate) {
  answer_heartbeats = true;
  auto s = live();
  ASSERT_EQ(core->connection_status(), ConnectionStatus::Live);
  const int told = status_changes;
  sync_answer = testing::json_response(500, problem("server_error", 500));
  s->push_text(R"([null,null,"sync","sync",{}])");
  settle();
  EXPECT_EQ(core->connection_status(), ConnectionStatus::Behind);
  EXPECT_GT(status_changes, told);
  advance(712);  // the retry fails too
  EXPECT_EQ(core->connection_status(), ConnectionStatus::Behind);
  sync_answer = sync_page("routinely");
  advance(1424);  // the next one succeeds
  EXPECT_EQ(core->connection_status(), ConnectionStatus::Live);
}

// Frames that arrived while the loop was busy are read one by one without waiting in between; serving
// them must not deepen the stack from one to the next.
TEST_F(LiveChannel, AHundredThousandQueuedFramesAreEachServed) {
  constexpr std::uint64_t frames = 100000;
  auto s = live();
  // Two different counts with one name: the state's counter rises with each call for a sync, while
  // the fixture's sync_requests() counts HTTP pulls. The test needs both, to show that each frame
  // was served though few pulls were made.
  const std::uint64_t calls = core->state().sync_requests.load();
  const std::size_t pulls = sync_requests();
  for (std::uint64_t i = 0; i < frames; ++i) s->push_text(R"([null,null,"sync","sync",{}])");
  settle();
  EXPECT_EQ(core->state().sync_requests.load(), calls + frames);
  EXPECT_EQ(sync_requests(), pulls + 2);  // one pass, and one more cycle for the calls during it
  // The driver has read the whole queue and is waiting for the next frame.
  EXPECT_TRUE(s->recv_waiting());
  EXPECT_TRUE(s->closes().empty());
  EXPECT_EQ(core->connection_status(), ConnectionStatus::Live);
}

TEST_F(LiveChannel, AccountEventStartsAnAccountRefresh) {
  auto s = live();
  const std::size_t before = requests_to("/account");
  s->push_text(R"([null,null,"sync","account",{}])");
  // An event the channel does not know is ignored: it neither starts a refresh nor ends the
  // connection.
  s->push_text(R"([null,null,"sync","other",{}])");
  settle();
  EXPECT_EQ(requests_to("/account"), before + 1);
  EXPECT_TRUE(s->closes().empty());
}

// Calls for a sync are merged: while a pass runs they are only noted, and one further cycle covers
// them all.
TEST_F(LiveChannel, SyncEventsWhileAPassRunsAreLeftToTheSinglePass) {
  auto_answer = false;
  start();
  loop.run();
  auto s = socket(0);
  s->push_text(kSyncJoined);
  s->push_text(R"([null,null,"sync","sync",{}])");
  loop.run();
  EXPECT_EQ(sync_requests(), 1u);  // the initial pass is still waiting; the others folded into it
  auto_answer = true;
  settle();
  // Two pulls and not three: the join and the sync event both came during the initial pass and
  // share the second one.
  EXPECT_EQ(sync_requests(), 2u);  // one more cycle for the calls that came meanwhile
  EXPECT_EQ(core->connection_status(), ConnectionStatus::Live);
}

// While the store is locked there is no token and no way to connect. The driver loads once and
// then waits to be woken; each nudge allows one more load.
TEST_F(LiveChannel, ALockedCredentialStoreIsNotPolled) {
  creds->load_answer = CredentialState::locked();
  start();
  settle();
  EXPECT_EQ(creds->loads_started, 1u);
  advance(600000);
  EXPECT_EQ(creds->loads_started, 1u);
  EXPECT_EQ(sockets(), 0u);
  core->nudge_drivers();
  settle();
  EXPECT_EQ(creds->loads_started, 2u);
  EXPECT_EQ(sockets(), 0u);
  // A token set directly is enough, although the store still answers "locked".
  core->state().bearer.set_token("tok-3");
  core->state().bearer_waker.wake();
  settle();
  ASSERT_EQ(sockets(), 1u);
  EXPECT_EQ(socket(0)->connects().at(0).headers, (HeaderList{{"x-nimbet-bearer", "tok-3"}}));
}

// An insecure URL cannot get better by waiting, so the driver returns the error instead of backing
// off. The URL is checked before any connection is tried, hence no socket.
TEST_F(LiveChannel, TheDriverEndsOnlyWhenItCannotStart) {
  Config insecure = Config::default_config();
  insecure.base_url = "http://api.test";
  auto plain = Nimbet::create(insecure, http, creds, store, loop.timer, ws);
  auto done = loop.start(channel_driver(plain, rng));
  settle();
  ASSERT_TRUE(*done);
  EXPECT_EQ((**done).error().kind, NimbetError::Kind::InsecureUrl);
  EXPECT_EQ(sockets(), 0u);
}

// The limit runs from the join, which goes out at 0 s. It is needed apart from the idle limit of
// 60 s, so that a server that accepts the connection but ignores the join is left sooner.
TEST_F(LiveChannel, AnUnansweredSyncJoinEndsTheConnectionAfterTenSeconds) {
  start();
  settle();
  auto s = socket(0);
  EXPECT_EQ(s->sent_texts(), std::vector<std::string>{kSyncJoin});
  advance(9999);
  EXPECT_TRUE(s->closes().empty());
  EXPECT_EQ(core->connection_status(), ConnectionStatus::Connecting);
  advance(1);
  ASSERT_EQ(s->closes().size(), 1u);
  EXPECT_EQ(s->closes()[0].code, 1000);
  EXPECT_EQ(s->closes()[0].reason, "reconnect");
  expect_next_socket_after(712);
  ws->last()->push_text(kSyncJoined);
  settle();
  EXPECT_EQ(core->connection_status(), ConnectionStatus::Live);
  // 20 s is beyond the join limit but short of the first heartbeat at 30 s, so nothing else can
  // end the connection in this stretch.
  advance(20000);  // an answered join has no time limit
  EXPECT_TRUE(ws->last()->closes().empty());
}

// Unlike the "sync" topic, an alerts topic without an answer does not end the connection. It is
// left with ref 2 and joined again with ref 1, the same ref as before.
TEST_F(LiveChannel, AnUnansweredAlertsJoinIsLeftAndJoinedAgain) {
  answer_heartbeats = true;
  core->state().remember_alert_destination(42);
  auto listener = std::make_shared<Alerts>();
  auto sub = core->subscribe_alerts(listener);
  auto s = live();
  EXPECT_EQ(s->sent_texts(), (std::vector<std::string>{kSyncJoin, join_of("alerts:42")}));
  advance(9999);
  EXPECT_EQ(s->sent_texts().size(), 2u);
  advance(1);
  EXPECT_EQ(s->sent_texts(), (std::vector<std::string>{kSyncJoin, join_of("alerts:42"),
                                                       R"(["1","2","alerts:42","phx_leave",{}])",
                                                       join_of("alerts:42")}));
  // The server was only slow: it answers the first join, the leave (closing the first join) and the
  // new join, in that order.
  s->push_text(joined_of("alerts:42"));
  s->push_text(R"(["1","2","alerts:42","phx_reply",{"status":"ok","response":{}}])");
  // This close carries ref 1, as does the join now in force, yet it belongs to the join that was
  // left. Were it taken for the new one, a further join would go out and the count of four frames
  // below would fail.
  s->push_text(R"(["1","1","alerts:42","phx_close",{}])");
  s->push_text(joined_of("alerts:42"));
  s->push_text(R"([null,null,"alerts:42","alert",{"id":7,"title":"Deploy","priority":"high"}])");
  settle();
  ASSERT_EQ(listener->seen.size(), 1u);
  EXPECT_EQ(listener->seen[0].id, 7u);
  // 15 s is more than the join limit, so an answered join is seen to have none. The clock is then
  // at 25 s, before the first heartbeat, which would otherwise add a fifth frame.
  advance(15000);
  EXPECT_EQ(s->sent_texts().size(), 4u);

  // A new topic that is never answered: left and joined again every 10 s, on the same connection.
  core->state().remember_alert_destination(43);
  settle();
  EXPECT_EQ(s->sent_texts().back(), join_of("alerts:43"));
  const std::size_t switched = s->sent_texts().size();
  // Time runs from 25 s to 55 s. The tries come at 35, 45 and 55 s, a leave and a join each, and
  // the heartbeat at 30 s falls between them and is removed before comparing.
  advance(30000);
  std::vector<std::string> tries = s->sent_texts();
  tries.erase(tries.begin(), tries.begin() + static_cast<std::ptrdiff_t>(switched));
  std::erase(tries, heartbeat(2));
  const std::string leave43 = R"(["1","2","alerts:43","phx_leave",{}])";
  const std::string join43 = join_of("alerts:43");
  EXPECT_EQ(tries, (std::vector<std::string>{leave43, join43, leave43, join43, leave43, join43}));
  EXPECT_TRUE(s->closes().empty());
  EXPECT_EQ(sockets(), 1u);
  EXPECT_EQ(core->connection_status(), ConnectionStatus::Live);
}

// An unanswered heartbeat ends the connection even when other traffic keeps coming, because such
// traffic restarts only the idle timer.
TEST_F(LiveChannel, AServerThatStopsAnsweringHeartbeatsIsLeftAfterOneInterval) {
  auto s = live();
  advance(30000);
  EXPECT_EQ(s->sent_texts().back(), heartbeat(2));
  // Everything else is still answered and pushed: the idle timer alone would never fire.
  for (int i = 0; i < 3; ++i) {
    advance(9999);
    s->push_text(R"([null,null,"sync","account",{}])");
    settle();
  }
  // A reply to a ref that was not asked for must not count as the answer to heartbeat 2.
  s->push_text(R"([null,"3","phoenix","phx_reply",{"status":"ok","response":{}}])");  // not the one awaited
  settle();
  // The three steps took 29997 ms, so 2 ms remain to 59999. One more makes 60 s, a full interval
  // after the heartbeat.
  advance(29999 - 3 * 9999);
  EXPECT_TRUE(s->closes().empty());
  advance(1);
  ASSERT_EQ(s->closes().size(), 1u);
  EXPECT_EQ(s->closes()[0].code, 1000);
  EXPECT_EQ(s->closes()[0].reason, "reconnect");
  EXPECT_EQ(s->sent_texts().back(), heartbeat(2));  // no further heartbeat on a connection given up
  expect_next_socket_after(712);
}

// The join ref decides whether a close or an error counts. A foreign one is dropped on both
// topics; a matching one causes a rejoin on the alerts topic and ends the connection on "sync".
TEST_F(LiveChannel, TheEndOfAnOlderJoinIsDroppedAndTheCurrentOneActedOn) {
  core->state().remember_alert_destination(42);
  auto listener = std::make_shared<Alerts>();
  auto sub = core->subscribe_alerts(listener);
  auto s = live();
  s->push_text(joined_of("alerts:42"));
  // No join here used ref 999, so all four frames speak of a join that is not in force.
  for (const char* event : {"phx_close", "phx_error"}) {
    s->push_text(std::format(R"(["999","999","sync","{}",{{}}])", event));
    s->push_text(std::format(R"(["999","999","alerts:42","{}",{{}}])", event));
  }
  settle();
  EXPECT_TRUE(s->closes().empty());
  EXPECT_EQ(s->sent_texts().size(), 2u);  // no rejoin of alerts:42
  s->push_text(R"([null,null,"alerts:42","alert",{"id":8,"title":"Still here","priority":"high"}])");
  settle();
  EXPECT_EQ(listener->seen.size(), 1u);

  s->push_text(R"(["1","1","alerts:42","phx_close",{}])");
  settle();
  EXPECT_EQ(s->sent_texts().back(), join_of("alerts:42"));  // a fresh join, no leave of a closed topic
  EXPECT_EQ(s->sent_texts().size(), 3u);
  s->push_text(R"(["1","1","sync","phx_error",{"reason":"channel_crash"}])");
  settle();
  ASSERT_EQ(s->closes().size(), 1u);
  EXPECT_EQ(s->closes()[0].reason, "reconnect");
}

// At most one alerts topic is wanted at a time. The leave goes out before the new join, and frames
// still arriving from the old topic are neither published nor taken as the end of the new one.
TEST_F(LiveChannel, SwitchingTheAlertsTopicLeavesTheOldOneFirst) {
  core->state().remember_alert_destination(42);
  auto listener = std::make_shared<Alerts>();
  auto sub = core->subscribe_alerts(listener);
  auto s = live();
  s->push_text(joined_of("alerts:42"));
  settle();
  core->state().remember_alert_destination(43);
  settle();
  s->push_text(joined_of("alerts:43"));
  settle();
  core->state().remember_alert_destination(42);
  settle();
  EXPECT_EQ(s->sent_texts(),
            (std::vector<std::string>{kSyncJoin, join_of("alerts:42"),
                                      R"(["1","2","alerts:42","phx_leave",{}])", join_of("alerts:43"),
                                      R"(["1","2","alerts:43","phx_leave",{}])", join_of("alerts:42")}));
  // The server answers the leaves, and closes what was left, before it answers the new join.
  s->push_text(R"(["1","2","alerts:43","phx_reply",{"status":"ok","response":{}}])");
  s->push_text(R"(["1","1","alerts:43","phx_close",{}])");
  s->push_text(joined_of("alerts:42"));
  // An alert from the topic just left is dropped. The next one has a join ref, unlike earlier
  // alerts, and is published all the same.
  s->push_text(R"([null,null,"alerts:43","alert",{"id":5,"title":"Old topic","priority":"high"}])");
  s->push_text(R"(["1",null,"alerts:42","alert",{"id":6,"title":"Flowing","priority":"high"}])");
  settle();
  ASSERT_EQ(listener->seen.size(), 1u);
  EXPECT_EQ(listener->seen[0].id, 6u);
  EXPECT_EQ(s->sent_texts().size(), 6u);
  EXPECT_TRUE(s->closes().empty());
  EXPECT_EQ(sockets(), 1u);
}

// The first topic is left and joined again before the server has answered anything, so old and new
// answers arrive on one topic with equal refs. Only their order tells them apart: the first close
// belongs to the leave already sent.
TEST_F(LiveChannel, ASwitchAndBackFasterThanTheServerAnswersKeepsTheNewJoin) {
  core->state().remember_alert_destination(42);
  auto listener = std::make_shared<Alerts>();
  auto sub = core->subscribe_alerts(listener);
  auto s = live();
  core->state().remember_alert_destination(43);
  settle();
  core->state().remember_alert_destination(42);
  settle();
  // The six frames are the "sync" join, the join and leave of 42, the join and leave of 43, and
  // the new join of 42.
  ASSERT_EQ(s->sent_texts().size(), 6u);
  // What the server answers, in its order: the first join, its leave and its close, the same for the
  // second topic, then the new join of the first; every join carried ref 1.
  for (const char* frame : {R"(["1","1","alerts:42","phx_reply",{"status":"ok","response":{}}])",
                            R"(["1","2","alerts:42","phx_reply",{"status":"ok","response":{}}])",
                            R"(["1","1","alerts:42","phx_close",{}])",
                            R"(["1","1","alerts:43","phx_reply",{"status":"ok","response":{}}])",
                            R"(["1","2","alerts:43","phx_reply",{"status":"ok","response":{}}])",
                            R"(["1","1","alerts:43","phx_close",{}])",
                            R"(["1","1","alerts:42","phx_reply",{"status":"ok","response":{}}])",
                            R"(["1",null,"alerts:42","alert",{"id":9,"title":"Kept","priority":"high"}])"}) {
    s->push_text(frame);
  }
  settle();
  ASSERT_EQ(listener->seen.size(), 1u);
  EXPECT_EQ(listener->seen[0].id, 9u);
  EXPECT_EQ(s->sent_texts().size(), 6u) << "the new join was taken for closed";
  // The join that is current still ends when the server ends it.
  s->push_text(R"(["1","1","alerts:42","phx_close",{}])");
  settle();
  // The one close owed for the earlier leave has been used up, so this one counts and brings a
  // rejoin.
  EXPECT_EQ(s->sent_texts().size(), 7u);
  EXPECT_EQ(s->sent_texts().back(), join_of("alerts:42"));
}

// A failed pull and the exact time until the next try. The failure stays the answer for each pull
// until the test puts another in its place.
struct SyncRetryCase {
  const char* name;
  HttpResult failure;
  std::uint64_t wait_ms;  // until the pass runs again
};

class SyncRetries : public LiveChannel, public ::testing::WithParamInterface<SyncRetryCase> {};

// A failing pull is retried on the open connection. Heartbeats are answered throughout, since
// waits of up to five minutes would otherwise outlast it.
TEST_P(SyncRetries, AFailedSyncRunsAgainAfterTheWaitWithoutReconnecting) {
  answer_heartbeats = true;
  auto s = live();
  const std::size_t before = sync_requests();
  sync_answer = GetParam().failure;
  s->push_text(R"([null,null,"sync","sync",{}])");
  settle();
  ASSERT_EQ(sync_requests(), before + 1);
  sync_answer = sync_page("routinely", "after-fault");
  advance(GetParam().wait_ms - 1);
  EXPECT_EQ(sync_requests(), before + 1);
  advance(1);
  EXPECT_EQ(sync_requests(), before + 2);
  EXPECT_EQ(store->cursor().value(), std::optional<std::string>("after-fault"));
  // Shows that success clears the retry: two more minutes bring no further pull.
  advance(120000);  // done: nothing more is tried
  EXPECT_EQ(sync_requests(), before + 2);
  EXPECT_EQ(sockets(), 1u);
  EXPECT_TRUE(s->closes().empty());
}

// The wait is the longer of the backoff and the server's hint, up to 300 s. A hint of 1 s gives
// 1000 ms because that exceeds 712, and a hint of 0 leaves 712. The largest hint would wrap a
// 64-bit count of milliseconds, so it must be limited before it is converted.
INSTANTIATE_TEST_SUITE_P(
    Failures, SyncRetries,
    ::testing::Values(
        SyncRetryCase{"server_error", testing::json_response(500, problem("server_error", 500)), 712},
        SyncRetryCase{"transport", std::unexpected(TransportError::connect("refused")), 712},
        SyncRetryCase{"throttled_with_a_longer_hint",
                      testing::json_response(429, problem("throttled", 429), {{"retry-after", "1"}}), 1000},
        SyncRetryCase{"throttled_with_a_shorter_hint",
                      testing::json_response(429, problem("throttled", 429), {{"retry-after", "0"}}), 712},
        SyncRetryCase{"throttled_for_two_minutes",
                      testing::json_response(429, problem("throttled", 429), {{"retry-after", "120"}}), 120000},
        SyncRetryCase{"throttled_for_five_minutes",
                      testing::json_response(429, problem("throttled", 429), {{"retry-after", "300"}}), 300000},
        // Longer hints are waited for five minutes.
        SyncRetryCase{"throttled_for_a_day",
                      testing::json_response(429, problem("throttled", 429), {{"retry-after", "86400"}}), 300000},
        SyncRetryCase{"throttled_for_a_billion_seconds",
                      testing::json_response(429, problem("throttled", 429), {{"retry-after", "1000000000"}}),
                      300000},
        SyncRetryCase{"throttled_for_the_largest_hint",
                      testing::json_response(429, problem("throttled", 429),
                                             {{"retry-after", "18446744073709551615"}}),
                      300000}),
    [](const auto& info) { return std::string(info.param.name); });

// The hint of a day is waited for 300 s, so 60 s alone brings nothing. The nudge's pull is refused
// again and starts a new wait; the sync event then succeeds and leaves none.
TEST_F(LiveChannel, AWaitForARetryHintIsCutShortByANudgeOrASyncEvent) {
  answer_heartbeats = true;
  auto s = live();
  const std::size_t before = sync_requests();
  sync_answer = testing::json_response(429, problem("throttled", 429), {{"retry-after", "86400"}});
  s->push_text(R"([null,null,"sync","sync",{}])");
  settle();
  advance(60000);
  EXPECT_EQ(sync_requests(), before + 1);
  core->nudge_drivers();
  settle();
  EXPECT_EQ(sync_requests(), before + 2);
  advance(60000);
  EXPECT_EQ(sync_requests(), before + 2);
  sync_answer = sync_page("routinely");
  s->push_text(R"([null,null,"sync","sync",{}])");
  settle();
  EXPECT_EQ(sync_requests(), before + 3);
  advance(300000);  // the last pass succeeded: nothing waits
  EXPECT_EQ(sync_requests(), before + 3);
  EXPECT_EQ(sockets(), 1u);
}

TEST_F(LiveChannel, FailedSyncRetriesBackOffAndANudgeOrASyncEventCutsTheWaitShort) {
  answer_heartbeats = true;
  auto s = live();
  const std::size_t before = sync_requests();
  sync_answer = testing::json_response(503, problem("server_error", 503));
  s->push_text(R"([null,null,"sync","sync",{}])");
  settle();
  // Waits of 712, 1424 and 2849 ms between the tries.
  for (std::uint64_t wait : {712u, 1424u, 2849u}) {
    const std::size_t n = sync_requests();
    advance(wait - 1);
    EXPECT_EQ(sync_requests(), n) << wait;
    advance(1);
    EXPECT_EQ(sync_requests(), n + 1) << wait;
  }
  // A nudge runs it at once and starts the backoff over.
  core->nudge_drivers();
  settle();
  // One pull for the event, three retries and one for the nudge. The next comes after 712 ms and
  // not 5698, which shows that the backoff started over.
  EXPECT_EQ(sync_requests(), before + 5);
  advance(712);
  EXPECT_EQ(sync_requests(), before + 6);
  // A new sync event runs a pass at once; its failure waits anew.
  s->push_text(R"([null,null,"sync","sync",{}])");
  settle();
  EXPECT_EQ(sync_requests(), before + 7);
  sync_answer = sync_page("routinely");
  // 2849 ms covers any of the first three steps, so this does not depend on where the backoff
  // stands after the event. The pass succeeds, so exactly one pull is added.
  advance(2849);
  EXPECT_EQ(sync_requests(), before + 8);
  advance(60000);
  EXPECT_EQ(sync_requests(), before + 8);
  EXPECT_EQ(sockets(), 1u);
  EXPECT_EQ(s->closes().size(), 0u);
}

// A body that cannot be read would probably be no better a moment later, so only failed requests
// are retried. 25 s is past several backoff steps but before the heartbeat at 30 s.
TEST_F(LiveChannel, AFailedSyncForAnotherReasonIsNotRetried) {
  auto s = live();
  const std::size_t before = sync_requests();
  sync_answer = testing::json_response(200, "not json");
  s->push_text(R"([null,null,"sync","sync",{}])");
  settle();
  sync_answer = sync_page("routinely");
  advance(25000);
  EXPECT_EQ(sync_requests(), before + 1);
}

// The parameter is the choice handed to the driver in place of the fixture's constant 0.
class SelectOrder : public LiveChannel, public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(SelectOrder, SourcesReadyTogetherAreEachHandled) {
  // A heartbeat falling due together with a message: whichever order the source gives, both are
  // handled, one per turn, and the other keeps running meanwhile.
  auto order = std::make_shared<ListRandom>();
  order->choices = {GetParam()};
  driver = loop.start(channel_driver(core, order));
  settle();
  auto s = ws->last();
  s->push_text(kSyncJoined);
  settle();
  loop.advance(29999);
  // Pushed without settling, so the message is still waiting when the last millisecond makes the
  // heartbeat due.
  s->push_text(R"([null,null,"sync","account",{}])");
  loop.advance(1);
  settle();
  EXPECT_EQ(s->sent_texts().back(), heartbeat(2));
  // One refresh from the join and one from the event; a lost frame would leave it at 1.
  EXPECT_EQ(requests_to("/account"), 2u);
  EXPECT_TRUE(s->closes().empty());
}

// In the source order noted at the fixture's rng, 0 is the place of the side tasks, 1 of the
// heartbeat and 5 of receive, so both competing sources get a turn at being chosen.
INSTANTIATE_TEST_SUITE_P(Choices, SelectOrder, ::testing::Values(0u, 1u, 5u));

}  // namespace
}  // namespace nimbet
