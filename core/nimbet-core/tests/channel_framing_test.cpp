/*
 * Pins down the wire text and the state changes of the channel protocol, whose frames are JSON
 * arrays of join ref, ref, topic, event and payload. The frame tests encode and decode text
 * directly, while the state tests push inputs through PhoenixChannel::handle and compare the
 * returned actions and the state left behind. The ChannelSet tests add channels of two kinds,
 * route decoded frames by topic, and look at what leaving, replacing and removing a channel
 * changes. A channel numbers its own sends from 1, so the refs in the expected strings depend on
 * the calls made before them. The last tests cover the rejoin allowance and the waker reached
 * through joined().
 */
#include <gtest/gtest.h>

#include <format>
#include <optional>
#include <string>
#include <vector>

#include "channel.hpp"
#include "test_loop.hpp"

namespace nimbet {
namespace {

using api::JsonValue;

// The result is dereferenced without a check, so the text must be valid JSON nested no deeper than
// 64.
JsonValue parse(std::string_view text) { return *api::parse_json_value(text, 64); }

// A text that does not decode fails the test but still yields an empty message, because EXPECT
// lets the caller run on.
PhoenixMessage frame(std::string_view text) {
  auto m = decode_frame(text);
  EXPECT_TRUE(m.has_value()) << text;
  return m.value_or(PhoenixMessage{});
}

// Returns the actions of this one frame; whatever state the channel gained stays in c for the next
// call.
std::vector<ChannelAction> feed(PhoenixChannel& c, std::string_view text) {
  PhoenixMessage m = frame(text);
  return c.handle(ChannelInput::incoming(m));
}

// A channel whose join (ref 1) has been sent.
PhoenixChannel joining(std::string topic) {
  // The send action is discarded. What matters is that the counter now stands at 1, so the next
  // frame this channel writes carries ref 2.
  PhoenixChannel c(std::move(topic));
  c.handle(ChannelInput::join());
  return c;
}

TEST(PhoenixFrames, JoinAndHeartbeatAreCompactWithRefsFromOneCounter) {
  PhoenixChannel c("sync");
  // A join's own ref doubles as its join ref, which is why the first two elements are equal.
  EXPECT_EQ(c.handle(ChannelInput::join()),
            std::vector{ChannelAction::send(R"(["1","1","sync","phx_join",{}])")});
  EXPECT_EQ(c.state(), JoinState::Joining);
  // A heartbeat has a null join ref and the topic "phoenix", yet it draws ref 2 from the same
  // counter. It must leave the join ref and the state alone, or the reply to the join would no
  // longer match.
  EXPECT_EQ(c.handle(ChannelInput::heartbeat()),
            std::vector{ChannelAction::send(R"([null,"2","phoenix","heartbeat",{}])")});
  EXPECT_EQ(c.join_ref(), 1u);
  EXPECT_EQ(c.state(), JoinState::Joining);
  // A second join takes the next ref for both elements.
  EXPECT_EQ(c.handle(ChannelInput::join()),
            std::vector{ChannelAction::send(R"(["3","3","sync","phx_join",{}])")});
}

TEST(PhoenixFrames, EncodeEscapesTopicAndWritesPayloadCompactly) {
  // In the expected raw string the topic's quote, backslash and newline are two characters each.
  // The ref is 2^64 - 1, written in full as a quoted string, and an absent join ref becomes null.
  // The payload loses its blanks because it is written from the parsed value, not copied from the
  // text.
  EXPECT_EQ(
      encode_frame(std::nullopt, 18446744073709551615u, "a\"b\\c\n", "ev", parse(R"({ "k" : [1, 2] })")),
      R"([null,"18446744073709551615","a\"b\\c\n","ev",{"k":[1,2]}])");
  EXPECT_EQ(encode_frame(7, 9, "alerts:-5", "phx_join", JsonValue::object()),
            R"(["7","9","alerts:-5","phx_join",{}])");
}

TEST(PhoenixFrames, DecodeReadsAFrameAndKeepsAnyPayload) {
  // The second literal adds real spaces and a newline after the array: trailing white space is
  // accepted, whereas a second value after the frame is refused in the next test.
  auto m = decode_frame(R"(["1","2","sync","phx_reply",{"status":"ok","response":{}}])"
                        "  \n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->join_ref, 1u);
  EXPECT_EQ(m->ref, 2u);
  EXPECT_EQ(m->topic, "sync");
  EXPECT_EQ(m->event, "phx_reply");
  EXPECT_EQ(m->payload, parse(R"({"status":"ok","response":{}})"));
  // Null is a valid payload, and null refs read as absent rather than as 0.
  auto n = decode_frame(R"([null,null,"t","e",null])");
  ASSERT_TRUE(n);
  EXPECT_FALSE(n->join_ref);
  EXPECT_TRUE(n->payload.is_null());
}

TEST(PhoenixFrames, DecodeRefusesWhatIsNotAFrame) {
  // A frame is exactly one array of five elements with strings for topic and event. Each text
  // breaks one of these rules or the JSON syntax itself. Bad refs are not listed, since they do
  // not make a frame invalid.
  const char* cases[] = {
      R"(["1","1","sync","phx_reply"])",        // four elements
      R"(["1","1","sync","phx_reply",{},{}])",  // six elements
      R"(["1","1",null,"phx_reply",{}])",       // topic null
      R"(["1","1","sync",7,{}])",               // event not a string
      R"(["1","1","sync","phx_reply",{}] [])",  // a second value
      R"(["1","1","sync","phx_reply",{}]x)",
      R"({"topic":"sync"})",
      R"("text")",
      "",
      "not json",
      R"(["1","1","sync","phx_reply",{})",  // unterminated
  };
  for (const char* text : cases) EXPECT_FALSE(decode_frame(text)) << text;
}

TEST(PhoenixFrames, DeeplyNestedFramesAreDroppedWithoutRecursion) {
  // The brackets balance, so depth is the only reason to refuse this text. A parser that recursed
  // once per level could exhaust the stack on 200000 levels, so getting as far as the expectation
  // is part of the test.
  std::string deep = R"(["1","1","sync","ev",)";
  for (int i = 0; i < 200000; ++i) deep += '[';
  for (int i = 0; i < 200000; ++i) deep += ']';
  deep += ']';
  EXPECT_FALSE(decode_frame(deep));

  // A payload just inside the limit still reads.
  std::string ok = R"(["1","1","sync","ev",)";
  // The frame's own array is one level, which leaves frame_max_depth - 1 for the payload: a limit
  // of 4 would allow three brackets here. Adding 1 to i instead of subtracting it from the limit
  // avoids unsigned wrap-around.
  for (std::size_t i = 0; i + 1 < frame_max_depth; ++i) ok += '[';
  for (std::size_t i = 0; i + 1 < frame_max_depth; ++i) ok += ']';
  ok += ']';
  EXPECT_TRUE(decode_frame(ok));
}

TEST(PhoenixFrames, RefElements) {
  // A ref must be a string of decimal digits, with leading zeros and a single leading plus
  // allowed, that fits in 64 bits. Anything else, including a bare JSON number, reads as absent.
  struct Case {
    const char* element;
    std::optional<std::uint64_t> ref;
  } cases[] = {
      {R"("1")", 1},
      {R"("+7")", 7},
      {R"("007")", 7},
      {R"("18446744073709551615")", 18446744073709551615u},
      {R"("18446744073709551616")", std::nullopt},  // one above the largest
      {R"("99999999999999999999")", std::nullopt},
      {R"("-7")", std::nullopt},
      {R"("7a")", std::nullopt},
      {R"("")", std::nullopt},
      {R"("+")", std::nullopt},
      {R"("++7")", std::nullopt},
      {R"(" 7")", std::nullopt},
      {"1", std::nullopt},  // a JSON number
      {"null", std::nullopt},
      {"true", std::nullopt},
  };
  for (const auto& c : cases) {
    // The same element fills both positions, so the two refs are shown to follow the same reading
    // rules.
    auto m = decode_frame(std::string("[") + c.element + "," + c.element + R"(,"t","e",{}])");
    ASSERT_TRUE(m) << c.element;  // a bad ref never drops the frame
    EXPECT_EQ(m->ref, c.ref) << c.element;
    EXPECT_EQ(m->join_ref, c.ref) << c.element;
  }
}

// A reply counts only if its topic is "sync" and its ref is the string "1"; the number 1 reads as
// no ref and is ignored. For a counted reply, exactly "ok" joins, and any other status or payload
// shape rejects and returns to Idle. The reason is passed on only when it is a string inside a
// "response" object.
TEST(PhoenixChannelState, ReplyToTheJoin) {
  struct Case {
    const char* reply;
    std::optional<ChannelAction> action;  // nothing: ignored
    JoinState state;
  } cases[] = {
      {R"([null,"1","sync","phx_reply",{"status":"ok","response":{}}])", ChannelAction::joined(),
       JoinState::Joined},
      // The join_ref element is not consulted, only the ref.
      {R"(["9","1","sync","phx_reply",{"status":"ok"}])", ChannelAction::joined(), JoinState::Joined},
      {R"(["1","2","sync","phx_reply",{"status":"ok"}])", std::nullopt, JoinState::Joining},
      {R"(["1",null,"sync","phx_reply",{"status":"ok"}])", std::nullopt, JoinState::Joining},
      {R"(["1",1,"sync","phx_reply",{"status":"ok"}])", std::nullopt, JoinState::Joining},
      {R"(["1","1","alerts:1","phx_reply",{"status":"ok"}])", std::nullopt, JoinState::Joining},
      {R"(["1","1","sync","phx_reply",{"status":"OK"}])", ChannelAction::rejected(std::nullopt),
       JoinState::Idle},
      {R"(["1","1","sync","phx_reply",{}])", ChannelAction::rejected(std::nullopt), JoinState::Idle},
      {R"(["1","1","sync","phx_reply","ok"])", ChannelAction::rejected(std::nullopt), JoinState::Idle},
      {R"(["1","1","sync","phx_reply",{"status":"error","response":{"reason":"unauthorized"}}])",
       ChannelAction::rejected("unauthorized"), JoinState::Idle},
      {R"(["1","1","sync","phx_reply",{"status":"error","response":{"reason":5}}])",
       ChannelAction::rejected(std::nullopt), JoinState::Idle},
      {R"(["1","1","sync","phx_reply",{"status":"error","response":"unauthorized"}])",
       ChannelAction::rejected(std::nullopt), JoinState::Idle},
      {R"(["1","1","sync","phx_reply",{"status":"error","reason":"unauthorized"}])",
       ChannelAction::rejected(std::nullopt), JoinState::Idle},
  };
  for (const auto& c : cases) {
    // Each case needs a new channel: once a reply has been accepted or rejected the channel is no
    // longer Joining and would ignore the following ones.
    PhoenixChannel ch = joining("sync");
    auto actions = feed(ch, c.reply);
    if (c.action) {
      EXPECT_EQ(actions, std::vector{*c.action}) << c.reply;
    } else {
      EXPECT_TRUE(actions.empty()) << c.reply;
    }
    EXPECT_EQ(ch.state(), c.state) << c.reply;
  }
}

TEST(PhoenixChannelState, RepliesOutsideJoiningAreIgnored) {
  PhoenixChannel fresh("sync");
  // Ref "0" would match a join ref that merely defaulted to zero, so this shows that a channel
  // which never joined accepts no reply.
  EXPECT_TRUE(feed(fresh, R"([null,"0","sync","phx_reply",{"status":"ok"}])").empty());
  EXPECT_EQ(fresh.state(), JoinState::Idle);

  // A matching "ok" after the server closed the topic changes nothing.
  PhoenixChannel c = joining("sync");
  EXPECT_EQ(feed(c, R"([null,null,"sync","phx_close",{}])"), std::vector{ChannelAction::closed()});
  EXPECT_EQ(c.state(), JoinState::Idle);
  // The ref still matches the join that was sent, so it is the Idle state that blocks this reply.
  EXPECT_TRUE(feed(c, R"(["1","1","sync","phx_reply",{"status":"ok"}])").empty());
  EXPECT_EQ(c.state(), JoinState::Idle);

  // Once joined, a second reply neither refuses nor re-accepts.
  PhoenixChannel j = joining("sync");
  feed(j, R"(["1","1","sync","phx_reply",{"status":"ok"}])");
  EXPECT_TRUE(feed(j, R"(["1","1","sync","phx_reply",{"status":"error"}])").empty());
  EXPECT_EQ(j.state(), JoinState::Joined);
}

TEST(PhoenixChannelState, CloseErrorAndApplicationEvents) {
  // The current join's refs, or none at all (the ref element plays no part).
  for (const char* refs : {R"("1","1")", R"(null,null)", R"(null,"77")", R"("1","77")"}) {
    // Channel a ends while still joining and channel b after its join was accepted, so the end of
    // a channel is seen from both states.
    PhoenixChannel a = joining("sync");
    EXPECT_EQ(feed(a, std::string("[") + refs + R"(,"sync","phx_error",{}])"),
              std::vector{ChannelAction::errored()});
    EXPECT_EQ(a.state(), JoinState::Idle);
    PhoenixChannel b = joining("sync");
    feed(b, R"(["1","1","sync","phx_reply",{"status":"ok"}])");
    EXPECT_EQ(feed(b, std::string("[") + refs + R"(,"sync","phx_close",{}])"),
              std::vector{ChannelAction::closed()});
    EXPECT_EQ(b.state(), JoinState::Idle);
  }
  // The end of an older join of the topic is dropped, while joining and once joined.
  for (const char* event : {"phx_close", "phx_error"}) {
    PhoenixChannel c = joining("sync");
    // In std::format a doubled brace stands for a literal one, so the payload comes out as {}.
    // Join ref 999 differs from this channel's 1, which marks the frame as belonging to another
    // join.
    EXPECT_TRUE(feed(c, std::format(R"(["999","999","sync","{}",{{}}])", event)).empty()) << event;
    EXPECT_EQ(c.state(), JoinState::Joining);
    feed(c, R"(["1","1","sync","phx_reply",{"status":"ok"}])");
    EXPECT_TRUE(feed(c, std::format(R"(["5","5","sync","{}",{{}}])", event)).empty()) << event;
    EXPECT_EQ(c.state(), JoinState::Joined);
    // Only the number of actions is compared, because the two events of the loop lead to different
    // actions.
    EXPECT_EQ(feed(c, std::format(R"(["1","1","sync","{}",{{}}])", event)).size(), 1u) << event;
    EXPECT_EQ(c.state(), JoinState::Idle);
  }
  // Names the client sends are plain events when the server sends them.
  for (const char* name : {"phx_join", "heartbeat", "sync", "Phx_Close"}) {
    PhoenixChannel c = joining("sync");
    // Event names are matched with regard to case, so "Phx_Close" closes nothing. The name and
    // payload are handed on as received, even though the join is still unanswered.
    auto actions = feed(c, std::format(R"([null,null,"sync","{}",{{"x":[1]}}])", name));
    EXPECT_EQ(actions, std::vector{ChannelAction::event(name, parse(R"({"x":[1]})"))}) << name;
    EXPECT_EQ(c.state(), JoinState::Joining);
  }
}

TEST(ChannelSetRouting, RoutesByTopicAndHeartbeatsFromTheFirstChannel) {
  ChannelSet set;
  // Heartbeats take their ref from a channel, so an empty set has none to send.
  EXPECT_TRUE(heartbeat_frame(set).empty());

  PhoenixChannel sync("sync");
  // Joining before the move leaves this channel's counter at 1, which is why the heartbeats below
  // carry refs 2 and 3.
  sync.handle(ChannelInput::join());
  set.add(ChannelKind::Sync, "sync", std::move(sync));
  PhoenixChannel alerts("alerts:42");
  EXPECT_EQ(alerts.handle(ChannelInput::join())[0].text, R"(["1","1","alerts:42","phx_join",{}])");
  set.add(ChannelKind::Alerts, "alerts:42", std::move(alerts));

  // Both channels are waiting for a reply with ref 1, so the topic alone decides that this one
  // belongs to Alerts.
  auto routed = route_frame(set, frame(R"([null,"1","alerts:42","phx_reply",{"status":"ok"}])"));
  ASSERT_TRUE(routed);
  EXPECT_EQ(routed->first, ChannelKind::Alerts);
  EXPECT_EQ(routed->second, std::vector{ChannelAction::joined()});
  // Replies to heartbeats arrive on the topic "phoenix", which no channel in the set has, so they
  // lead nowhere. The next line shows that topics are compared with regard to case.
  EXPECT_FALSE(route_frame(set, frame(R"([null,"2","phoenix","phx_reply",{"status":"ok"}])")));
  EXPECT_FALSE(route_frame(set, frame(R"([null,"1","SYNC","sync",{}])")));

  EXPECT_EQ(heartbeat_frame(set), std::vector{ChannelAction::send(R"([null,"2","phoenix","heartbeat",{}])")});
  EXPECT_EQ(heartbeat_frame(set), std::vector{ChannelAction::send(R"([null,"3","phoenix","heartbeat",{}])")});
  // The second channel still stands at its join's ref, so both heartbeats were numbered by the
  // first.
  EXPECT_EQ(set.channels()[1].first.last_ref(), 1u);

  // The topic is known although the sync channel's join was never answered: adding the channel is
  // enough.
  EXPECT_EQ(set.joined()->topic_of(ChannelKind::Sync), "sync");
  EXPECT_EQ(set.joined()->topic_of(ChannelKind::Alerts), "alerts:42");
}

TEST(ChannelSetRouting, LeaveIsWrittenWithTheJoinRefAndTheNextRef) {
  ChannelSet set;
  EXPECT_TRUE(set.leave(ChannelKind::Alerts).empty());
  set.add(ChannelKind::Sync, "sync", joining("sync"));
  set.add(ChannelKind::Alerts, "alerts:42", joining("alerts:42"));
  // The first element names the join being left, ref 1, and the second is that channel's next ref,
  // 2.
  EXPECT_EQ(set.leave(ChannelKind::Alerts),
            std::vector{ChannelAction::send(R"(["1","2","alerts:42","phx_leave",{}])")});
  // Leaving keeps the channel in the set as Idle with its join ref still readable; taking it out
  // is the job of remove.
  const PhoenixChannel* left = set.find(ChannelKind::Alerts);
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->state(), JoinState::Idle);
  EXPECT_EQ(left->join_ref(), 1u);
  EXPECT_EQ(set.find(ChannelKind::Sync)->state(), JoinState::Joining);
  // The sync channel's own counter is untouched.
  EXPECT_EQ(heartbeat_frame(set), std::vector{ChannelAction::send(R"([null,"2","phoenix","heartbeat",{}])")});
}

TEST(ChannelSetRouting, WhatTheServerSaysOfALeftJoinIsHeldBackFromTheNextJoin) {
  // A new channel counts from 1 again, so late frames for the left join have the same topic and
  // refs as its own. What tells them apart is which answers the left join is still owed: its join
  // reply if it had none, the reply to the leave (ref 2), and a close where one follows.
  struct Case {
    const char* name;
    bool joined_before_leave;
    std::vector<const char*> old_frames;  // what the server sends for the left join, in order
  } cases[] = {
      {"joined", true, {R"(["1","2","a","phx_reply",{"status":"ok"}])", R"(["1","1","a","phx_close",{}])"}},
      {"answered late", false,
       {R"(["1","1","a","phx_reply",{"status":"ok"}])", R"(["1","2","a","phx_reply",{"status":"ok"}])",
        R"(["1","1","a","phx_close",{}])"}},
      {"refused late", false,
       {R"(["1","1","a","phx_reply",{"status":"error"}])", R"(["1","2","a","phx_reply",{"status":"ok"}])"}},
      {"never answered", false, {R"(["1","2","a","phx_reply",{"status":"ok"}])"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelSet set;
    PhoenixChannel old = joining("a");
    if (c.joined_before_leave) feed(old, R"(["1","1","a","phx_reply",{"status":"ok"}])");
    set.add(ChannelKind::Alerts, "a", std::move(old));
    ASSERT_EQ(set.leave(ChannelKind::Alerts).size(), 1u);
    // This replaces the left channel, yet the set must still know what the old join is owed;
    // otherwise the first old frame would be taken as news of the new join.
    set.add(ChannelKind::Alerts, "a", joining("a"));
    for (const char* f : c.old_frames) EXPECT_FALSE(route_frame(set, frame(f))) << f;
    // In "answered late" this very text was dropped as the old join's answer. Now that the old
    // frames are used up, it answers the new join.
    auto reply = route_frame(set, frame(R"(["1","1","a","phx_reply",{"status":"ok"}])"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->second, std::vector{ChannelAction::joined()});
    // In the last two cases the old join was never closed. The set must not go on waiting for that
    // close, or it would swallow this one, which belongs to the new join.
    auto close = route_frame(set, frame(R"(["1","1","a","phx_close",{}])"));
    ASSERT_TRUE(close);
    EXPECT_EQ(close->second, std::vector{ChannelAction::closed()});
  }
}

TEST(ChannelSetRouting, AddReplacesTheKindAndRemoveDropsIt) {
  ChannelSet set;
  set.add(ChannelKind::Sync, "sync", joining("sync"));
  set.add(ChannelKind::Alerts, "alerts:1", joining("alerts:1"));
  // The set holds one channel per kind, so this replaces alerts:1. The size stays 2 and frames for
  // the old topic no longer find a channel.
  set.add(ChannelKind::Alerts, "alerts:2", joining("alerts:2"));
  ASSERT_EQ(set.channels().size(), 2u);
  EXPECT_EQ(set.channels()[0].first.topic(), "sync");
  EXPECT_EQ(set.channels()[1].first.topic(), "alerts:2");
  EXPECT_EQ(set.joined()->topic_of(ChannelKind::Alerts), "alerts:2");
  EXPECT_FALSE(route_frame(set, frame(R"([null,"1","alerts:1","alert",{}])")));

  set.remove(ChannelKind::Alerts);
  EXPECT_EQ(set.channels().size(), 1u);
  EXPECT_FALSE(set.joined()->topic_of(ChannelKind::Alerts));
  EXPECT_EQ(set.joined()->topic_of(ChannelKind::Sync), "sync");
}

TEST(JoinedTopicsAllowance, ThreeRejoinsBetweenResets) {
  // Each granted try uses up one of three. Once they are gone refusals continue until
  // reset_rejoins, after which a try succeeds again.
  JoinedTopics t;
  EXPECT_TRUE(t.try_rejoin());
  EXPECT_TRUE(t.try_rejoin());
  EXPECT_TRUE(t.try_rejoin());
  EXPECT_FALSE(t.try_rejoin());
  EXPECT_FALSE(t.try_rejoin());
  t.reset_rejoins();
  EXPECT_TRUE(t.try_rejoin());
}

TEST(JoinedTopicsAllowance, RemoveAndResetWakeTheWatcherButAddDoesNot) {
  testing::TestLoop loop;
  ChannelSet set;
  int wakes = 0;
  // The explicit object parameter is taken by value, so the coroutine frame keeps its own copy of
  // the captures. Those are references, so set and wakes must still outlive the task.
  auto watcher = [&](this auto) -> Task<void> {
    for (;;) {
      co_await wait_for_wake(set.joined()->waker());
      ++wakes;
    }
  };
  loop.spawn(watcher());
  // Brings the watcher to its first wait, so that the wakes below find it waiting.
  loop.run();
  set.remove(ChannelKind::Alerts);  // nothing to drop: still a wake
  loop.run();
  EXPECT_EQ(wakes, 1);
  set.joined()->reset_rejoins();
  loop.run();
  EXPECT_EQ(wakes, 2);
  set.add(ChannelKind::Sync, "sync", joining("sync"));  // its own remove wakes once
  loop.run();
  EXPECT_EQ(wakes, 3);
  // The watcher never returns by itself. The loop is declared first and therefore destroyed last,
  // so the task is cancelled here, before the set and the counter it refers to are gone.
  loop.executor.cancel_all();
}

}  // namespace
}  // namespace nimbet
