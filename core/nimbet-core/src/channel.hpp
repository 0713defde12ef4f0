// The Phoenix Channels protocol layer of the live channel (serializer version 2.0.0), without I/O.
//
// Every message either way is one WebSocket text message holding a JSON array of five elements:
// join_ref, ref, topic, event, payload. This layer writes the client's two frames (a topic join and
// the heartbeat), reads incoming frames, keeps the join state of each topic and turns every input into
// actions for the channel loop, which owns the socket and does all sending, timing and reconnecting.
// It also writes the leave of a topic, which the loop sends before it gives a topic up on a connection
// that stays open. Everything here is synchronous; `JoinedTopics` alone is shared (with the alerts-topic
// watcher).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/json_value.hpp"
#include "task/waker.hpp"

namespace nimbet {

// How deep an incoming frame may nest (the frame's own array is level 1). Deeper frames are dropped.
inline constexpr std::size_t frame_max_depth = 64;

// One decoded incoming frame. A ref that is not a decimal text in a JSON string is absent.
struct PhoenixMessage {
  std::optional<std::uint64_t> join_ref;
  std::optional<std::uint64_t> ref;
  std::string topic;
  std::string event;
  api::JsonValue payload;
  bool operator==(const PhoenixMessage&) const = default;
};

// The compact text of the frame [join_ref or null, ref, topic, event, payload]; refs as decimal strings.
std::string encode_frame(std::optional<std::uint64_t> join_ref, std::uint64_t ref, std::string_view topic,
                         std::string_view event, const api::JsonValue& payload);

// The frame in one text message, or nothing when the text is not a five-element array whose topic and
// event are strings (or nests deeper than frame_max_depth). Parsing is iterative.
std::optional<PhoenixMessage> decode_frame(std::string_view text);

// Reads a ref element: a JSON string of decimal digits (one leading "+" allowed) that fits 64 bits.
std::optional<std::uint64_t> parse_ref(const api::JsonValue& element);

enum class JoinState : std::uint8_t { Idle, Joining, Joined };

enum class ChannelKind : std::uint8_t { Sync = 0, Alerts = 1 };

// What is handed to a channel. An incoming message is borrowed for the call.
struct ChannelInput {
  enum class Kind : std::uint8_t { Join, Incoming, Heartbeat, Leave };
  Kind kind = Kind::Join;
  const PhoenixMessage* message = nullptr;  // Incoming only

  static ChannelInput join() { return {Kind::Join, nullptr}; }
  static ChannelInput incoming(const PhoenixMessage& m) { return {Kind::Incoming, &m}; }
  static ChannelInput heartbeat() { return {Kind::Heartbeat, nullptr}; }
  static ChannelInput leave() { return {Kind::Leave, nullptr}; }
};

// What handling an input asks of the channel loop.
struct ChannelAction {
  enum class Kind : std::uint8_t { Send, Joined, Rejected, Errored, Closed, Event };
  Kind kind = Kind::Send;
  std::string text{};                               // Send: the frame; Event: the event name
  std::optional<std::string> reason = std::nullopt;  // Rejected only
  api::JsonValue payload{};                          // Event only

  static ChannelAction send(std::string frame) { return {.kind = Kind::Send, .text = std::move(frame)}; }
  static ChannelAction joined() { return {.kind = Kind::Joined}; }
  static ChannelAction rejected(std::optional<std::string> reason) {
    return {.kind = Kind::Rejected, .reason = std::move(reason)};
  }
  static ChannelAction errored() { return {.kind = Kind::Errored}; }
  static ChannelAction closed() { return {.kind = Kind::Closed}; }
  static ChannelAction event(std::string name, api::JsonValue payload) {
    return {.kind = Kind::Event, .text = std::move(name), .payload = std::move(payload)};
  }
  bool operator==(const ChannelAction&) const = default;
};

// The protocol state of one topic on one connection. Every frame it writes takes the next ref of its
// own counter, so the first frame of a fresh channel carries ref 1. A "phx_close" or "phx_error" whose
// join ref names another join than the last one written belongs to an older join and is dropped; one
// without a join ref counts for the current join.
class PhoenixChannel {
 public:
  explicit PhoenixChannel(std::string topic) : topic_(std::move(topic)) {}

  const std::string& topic() const { return topic_; }
  std::uint64_t last_ref() const { return last_ref_; }
  std::uint64_t join_ref() const { return join_ref_; }
  JoinState state() const { return state_; }

  // Updates the channel and returns its actions in order (zero or one).
  // Join: sends the join and awaits its reply. Heartbeat: sends a heartbeat on "phoenix". Leave: sends
  // [join_ref, ref, topic, "phx_leave", {}] and goes idle.
  std::vector<ChannelAction> handle(ChannelInput input);

 private:
  std::vector<ChannelAction> incoming(const PhoenixMessage& m);

  std::string topic_;
  std::uint64_t last_ref_ = 0;
  std::uint64_t join_ref_ = 0;
  JoinState state_ = JoinState::Idle;
};

// The topics joined on one connection, shared between the channel set and the alerts-topic watcher.
// The watcher waits on `waker()`, which is woken after every change of the entries and every reset of
// the rejoin allowance.
class JoinedTopics {
 public:
  JoinedTopics() = default;
  JoinedTopics(const JoinedTopics&) = delete;
  JoinedTopics& operator=(const JoinedTopics&) = delete;

  // A copy of the recorded topic of the kind, or nothing.
  std::optional<std::string> topic_of(ChannelKind kind) const;
  // Grants at most three rejoins between two resets.
  bool try_rejoin();
  // Sets the allowance back to three rejoins and wakes the watcher.
  void reset_rejoins();
  // The cell the watcher registers with (registering replaces the task held before).
  const Waker& waker() const { return waker_; }

 private:
  friend class ChannelSet;
  void drop_entries(ChannelKind kind);
  void append_entry(ChannelKind kind, std::string topic);

  mutable std::mutex mutex_;
  std::vector<std::pair<ChannelKind, std::string>> entries_;
  std::uint32_t rejoin_attempts_ = 0;
  Waker waker_;
};

// The channels of one connection, in the order they were added, and their shared bookkeeping.
class ChannelSet {
 public:
  ChannelSet() : joined_(std::make_shared<JoinedTopics>()) {}

  const std::shared_ptr<JoinedTopics>& joined() const { return joined_; }
  const std::vector<std::pair<PhoenixChannel, ChannelKind>>& channels() const { return channels_; }

  // Records a channel whose join has just been sent, replacing any channel of the same kind.
  void add(ChannelKind kind, std::string topic, PhoenixChannel channel);
  // Drops the channels of the kind and their entries, then wakes the watcher (also when nothing was
  // dropped).
  void remove(ChannelKind kind);
  // The leave of the channel of the kind (empty without one); the channel stays in the set. What the
  // server still sends for the join that was left (its reply, the leave's reply, its close) is held
  // back from a later join of the same topic, whose refs are the same.
  std::vector<ChannelAction> leave(ChannelKind kind);
  // The channel of the kind, or null.
  const PhoenixChannel* find(ChannelKind kind) const;

 private:
  friend std::optional<std::pair<ChannelKind, std::vector<ChannelAction>>> route_frame(ChannelSet&,
                                                                                       const PhoenixMessage&);
  friend std::vector<ChannelAction> heartbeat_frame(ChannelSet&);

  // A join that was left, until the server has said all it will say of it. It answers in order: the
  // join's reply, then the leave's, then (when it held the join) the close.
  struct LeftJoin {
    std::string topic;
    std::uint64_t join_ref = 0;
    std::uint64_t leave_ref = 0;
    bool join_answered = false;
    bool close_expected = false;
  };
  // True when the message belongs to the oldest left join of its topic (it is then used up here).
  bool take_for_left_join(const PhoenixMessage& message);

  std::vector<std::pair<PhoenixChannel, ChannelKind>> channels_;
  std::shared_ptr<JoinedTopics> joined_;
  std::vector<LeftJoin> left_;
};

// Hands the message to the first channel of its topic; nothing when no channel has the topic (heartbeat
// replies on "phoenix" end here) or when it is the server's last word on a join that was left.
std::optional<std::pair<ChannelKind, std::vector<ChannelAction>>> route_frame(ChannelSet& set,
                                                                              const PhoenixMessage& message);

// The heartbeat from the first channel's counter; empty (and no counter moves) without channels.
std::vector<ChannelAction> heartbeat_frame(ChannelSet& set);

}  // namespace nimbet
