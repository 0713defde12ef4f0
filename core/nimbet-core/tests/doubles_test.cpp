#include <gtest/gtest.h>

#include "scripted_http.hpp"
#include "scripted_ws.hpp"
#include "test_loop.hpp"

namespace nimbet {
namespace {

using testing::ScriptedConnector;
using testing::ScriptedHttp;
using testing::TestLoop;

TEST(PlatformRecords, DisplayTexts) {
  EXPECT_EQ(to_string(TransportError::connect("refused")), "could not connect: refused");
  EXPECT_EQ(to_string(TransportError::timeout()), "request timed out");
  EXPECT_EQ(to_string(TransportError::cancelled()), "request was cancelled");
  EXPECT_EQ(to_string(TransportError::other("x")), "transport error: x");
  EXPECT_EQ(to_string(WsError::not_connected()), "websocket closed (1006): not connected");
  EXPECT_EQ(to_string(WsError::connect_failed("no")), "websocket connect failed: no");
  EXPECT_EQ(to_string(WsError::other("bad")), "websocket error: bad");
}

TEST(ScriptedHttpDouble, AnswersInOrderHoldsAndReleases) {
  TestLoop loop;
  auto http = std::make_shared<ScriptedHttp>();
  http->push_json(200, "{}");
  http->push_hold();
  auto a = loop.start(http->execute({.method = HttpMethod::Get, .url = "https://x/a"}));
  auto b = loop.start(http->execute(
      {.method = HttpMethod::Post, .url = "https://x/b", .headers = {{"accept", "application/json"}}, .body = "{}"}));
  auto c = loop.start(http->execute({.method = HttpMethod::Get, .url = "https://x/c"}));
  loop.run();
  ASSERT_TRUE(*a);
  EXPECT_EQ((*a)->value().status, 200);
  EXPECT_FALSE(*b);
  EXPECT_FALSE(*c);
  EXPECT_EQ(http->waiting(), 2u);
  EXPECT_TRUE(http->release(2, std::unexpected(TransportError::timeout())));
  EXPECT_TRUE(http->release_next(testing::json_response(302, "")));
  loop.run();
  EXPECT_EQ((*b)->value().status, 302);
  EXPECT_EQ((*c)->error(), TransportError::timeout());
  EXPECT_EQ(http->request(1).body, "{}");
}

TEST(ScriptedHttpDouble, AbandonedRequestIsSeen) {
  TestLoop loop;
  auto http = std::make_shared<ScriptedHttp>();
  auto h = loop.spawn(http->execute({.method = HttpMethod::Get, .url = "https://x/a"}));
  loop.run();
  h.cancel();
  EXPECT_TRUE(http->abandoned(0));
  EXPECT_FALSE(http->release_next(testing::json_response(200, "")));
}

TEST(ScriptedWsDouble, BehavesLikeTheTransportWithoutAConnection) {
  TestLoop loop;
  ScriptedConnector connector;
  auto sock = connector.open();
  auto sent = loop.run_task(sock->send(WsMessage::text("x")));
  auto got = loop.run_task(sock->recv());
  auto closed = loop.run_task(sock->close(1000, "bye"));
  EXPECT_EQ(sent->error(), WsError::not_connected());
  EXPECT_EQ(got->error(), WsError::not_connected());
  EXPECT_TRUE(closed->has_value());
}

TEST(ScriptedWsDouble, LogsTrafficAndDeliversIncoming) {
  TestLoop loop;
  ScriptedConnector connector;
  auto sock = connector.open();
  auto s = connector.last();
  ASSERT_TRUE(loop.run_task(sock->connect("wss://h/ws", {{"x-nimbet-bearer", "t"}}))->has_value());
  auto got = loop.start(sock->recv());
  loop.run();
  EXPECT_TRUE(s->recv_waiting());
  s->push_text("[null,null,\"phoenix\",\"phx_reply\",{}]");
  loop.run();
  EXPECT_EQ((*got)->value(), WsMessage::text("[null,null,\"phoenix\",\"phx_reply\",{}]"));
  s->push_drop();
  EXPECT_EQ(loop.run_task(sock->recv())->error(), WsError::closed(1006, "connection dropped"));
  EXPECT_TRUE(loop.run_task(sock->send(WsMessage::text("hi")))->has_value());
  EXPECT_TRUE(loop.run_task(sock->close(1000, "reconnect"))->has_value());
  EXPECT_EQ(s->connects().at(0).headers.at(0).first, "x-nimbet-bearer");
  EXPECT_EQ(s->sent_texts(), std::vector<std::string>{"hi"});
  EXPECT_EQ(s->closes().at(0).reason, "reconnect");
}

TEST(ManualCredentialStoreDouble, HeldLoadsCompleteWhenTheTestSays) {
  TestLoop loop;
  testing::ManualCredentialStore store;
  store.hold_loads = true;
  auto r = loop.start(store.load());
  loop.run();
  EXPECT_FALSE(*r);
  EXPECT_EQ(store.loads_waiting(), 1u);
  store.complete_load(CredentialState::stored("tok"));
  loop.run();
  EXPECT_EQ((*r)->value(), CredentialState::stored("tok"));
  EXPECT_TRUE(loop.run_task(store.clear())->has_value());  // clearing nothing succeeds
}

}  // namespace
}  // namespace nimbet
