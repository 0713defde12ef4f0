/*
 * Translates between frame text and messages, and turns channel inputs into actions that the
 * caller carries out. PhoenixChannel follows the join state and refs of one topic. ChannelSet owns
 * the channels, and route_frame first offers each message to the record of left joins, then to the
 * channel with its topic. JoinedTopics mirrors the kinds and topics behind a mutex, so add and
 * remove must keep it in step with the channel list.
 */
#include "channel.hpp"

#include <algorithm>
#include <limits>

#include "api/json_writer.hpp"
#include "url.hpp"

namespace nimbet {

namespace {

// Decimal digits need no JSON escaping, so the quotes are written directly.
void append_ref(std::string& out, std::uint64_t ref) {
  out += '"';
  out += std::to_string(ref);
  out += '"';
}

// The text at payload.response.reason, when every step is of the right kind.
std::optional<std::string> refusal_reason(const api::JsonValue& payload) {
  const api::JsonValue* response = payload.find("response");
  if (response == nullptr || response->if_object() == nullptr) return std::nullopt;
  const api::JsonValue* reason = response->find("reason");
  if (reason == nullptr) return std::nullopt;
  if (const std::string* s = reason->if_string()) return *s;
  return std::nullopt;
}

// A missing or non-text status counts as not ok, so a join answered that way ends as rejected.
bool status_ok(const api::JsonValue& payload) {
  const api::JsonValue* status = payload.find("status");
  if (status == nullptr) return false;
  const std::string* s = status->if_string();
  return s != nullptr && *s == "ok";
}

}  // namespace

std::string encode_frame(std::optional<std::uint64_t> join_ref, std::uint64_t ref, std::string_view topic,
                         std::string_view event, const api::JsonValue& payload) {
  // Refs are written as strings, not numbers: join ref 1, ref 1, topic "t", event "phx_join" and
  // an empty object give ["1","1","t","phx_join",{}].
  std::string out = "[";
  if (join_ref) {
    append_ref(out, *join_ref);
  } else {
    out += "null";
  }
  out += ',';
  append_ref(out, ref);
  out += ',';
  api::append_json_string(out, topic);
  out += ',';
  api::append_json_string(out, event);
  out += ',';
  api::write_json_value(out, payload);
  out += ']';
  return out;
}

std::optional<std::uint64_t> parse_ref(const api::JsonValue& element) {
  const std::string* s = element.if_string();
  if (s == nullptr) return std::nullopt;
  return parse_unsigned_decimal(*s);
}

std::optional<PhoenixMessage> decode_frame(std::string_view text) {
  auto parsed = api::parse_json_value(text, frame_max_depth);
  if (!parsed) return std::nullopt;
  api::JsonValue::Array* elements = parsed->if_array();
  if (elements == nullptr || elements->size() != 5) return std::nullopt;
  std::string* topic = (*elements)[2].if_string();
  std::string* event = (*elements)[3].if_string();
  // Both texts are checked before anything is moved out of the parsed array. An unreadable ref, in
  // contrast, does not drop the frame.
  if (topic == nullptr || event == nullptr) return std::nullopt;
  PhoenixMessage m;
  m.join_ref = parse_ref((*elements)[0]);
  m.ref = parse_ref((*elements)[1]);
  m.topic = std::move(*topic);
  m.event = std::move(*event);
  m.payload = std::move((*elements)[4]);
  return m;
}

std::vector<ChannelAction> PhoenixChannel::handle(ChannelInput input) {
  switch (input.kind) {
    case ChannelInput::Kind::Join:
      // A join uses one number as both its ref and its join ref. Heartbeats and leaves draw on the
      // same counter: after join 1 and heartbeat 2, a leave carries join ref 1 and ref 3, and a
      // new join would be 4.
      ++last_ref_;
      join_ref_ = last_ref_;
      state_ = JoinState::Joining;
      return {ChannelAction::send(
          encode_frame(join_ref_, join_ref_, topic_, "phx_join", api::JsonValue::object()))};
    case ChannelInput::Kind::Heartbeat:
      ++last_ref_;
      return {ChannelAction::send(
          encode_frame(std::nullopt, last_ref_, "phoenix", "heartbeat", api::JsonValue::object()))};
    case ChannelInput::Kind::Leave:
      ++last_ref_;
      // The join ref is kept, so the leave frame names the join it ends.
      state_ = JoinState::Idle;
      return {ChannelAction::send(
          encode_frame(join_ref_, last_ref_, topic_, "phx_leave", api::JsonValue::object()))};
    case ChannelInput::Kind::Incoming:
      if (input.message == nullptr) return {};
      return incoming(*input.message);
  }
  return {};
}

std::vector<ChannelAction> PhoenixChannel::incoming(const PhoenixMessage& m) {
  if (m.topic != topic_) return {};
  if (m.event == "phx_reply") {
    // Only the reply to the pending join counts. Replies to a leave, or a repeated reply once the
    // join is settled, change nothing.
    if (state_ != JoinState::Joining || !m.ref || *m.ref != join_ref_) return {};
    if (status_ok(m.payload)) {
      state_ = JoinState::Joined;
      return {ChannelAction::joined()};
    }
    state_ = JoinState::Idle;
    return {ChannelAction::rejected(refusal_reason(m.payload))};
  }
  // The end of an older join of this topic (a join that was replaced or left) says nothing of this one.
  const bool older_join = m.join_ref && *m.join_ref != join_ref_;
  if (m.event == "phx_close") {
    if (older_join) return {};
    state_ = JoinState::Idle;
    return {ChannelAction::closed()};
  }
  if (m.event == "phx_error") {
    if (older_join) return {};
    state_ = JoinState::Idle;
    return {ChannelAction::errored()};
  }
  // Other events are passed on whatever the join state is, even before the join's reply has come.
  return {ChannelAction::event(m.event, m.payload)};
}

std::optional<std::string> JoinedTopics::topic_of(ChannelKind kind) const {
  std::lock_guard lock(mutex_);
  for (const auto& [k, topic] : entries_) {
    if (k == kind) return topic;
  }
  return std::nullopt;
}

bool JoinedTopics::try_rejoin() {
  std::lock_guard lock(mutex_);
  std::uint32_t n = rejoin_attempts_;
  // The counter stops at 3: calls that find 0, 1 or 2 are granted and raise it, and later calls
  // find 3 and are refused until a reset. It therefore cannot overflow.
  if (n <= 2) rejoin_attempts_ = n + 1;
  return n < 3;
}

void JoinedTopics::reset_rejoins() {
  {
    std::lock_guard lock(mutex_);
    rejoin_attempts_ = 0;
  }
  // Wakes after the mutex is released, so a woken task sees the reset and need not wait for this
  // thread to unlock.
  waker_.wake();
}

void JoinedTopics::drop_entries(ChannelKind kind) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& e) { return e.first == kind; });
  }
  waker_.wake();
}

void JoinedTopics::append_entry(ChannelKind kind, std::string topic) {
  std::lock_guard lock(mutex_);
  entries_.emplace_back(kind, std::move(topic));
}

// Records of left joins are kept, so late messages for them are still recognized once the channel
// is gone.
void ChannelSet::remove(ChannelKind kind) {
  std::erase_if(channels_, [&](const auto& c) { return c.second == kind; });
  joined_->drop_entries(kind);
}

std::vector<ChannelAction> ChannelSet::leave(ChannelKind kind) {
  for (auto& [channel, k] : channels_) {
    if (k != kind) continue;
    // Must be read before the leave is handled, because that sets the channel to Idle.
    const bool joined = channel.state() == JoinState::Joined;
    std::vector<ChannelAction> actions = channel.handle(ChannelInput::leave());
    // A channel that was Joined has had its reply, so only the leave's reply and the close are
    // awaited. One still Joining starts with both flags false, and a late reply to its join
    // settles them.
    left_.push_back(LeftJoin{.topic = channel.topic(), .join_ref = channel.join_ref(), .leave_ref = channel.last_ref(),
                             .join_answered = joined, .close_expected = joined});
    return actions;
  }
  return {};
}

bool ChannelSet::take_for_left_join(const PhoenixMessage& m) {
  // New records go to the back, so the first match is the oldest left join of the topic.
  auto it = std::find_if(left_.begin(), left_.end(), [&](const LeftJoin& l) { return l.topic == m.topic; });
  if (it == left_.end()) return false;
  LeftJoin& left = *it;
  if (m.event == "phx_reply" && m.ref) {
    if (!left.join_answered && *m.ref == left.join_ref) {
      left.join_answered = true;
      // An "ok" means the server did hold the join, so a close will follow. With join ref 1 and
      // leave ref 2, the reply to 1 sets the flag, the reply to 2 leaves the record in place, and
      // the close removes it.
      left.close_expected = status_ok(m.payload);
      return true;
    }
    if (*m.ref == left.leave_ref) {
      // A join that the server never answered before the leave was not held: no close follows.
      if (!left.close_expected) left_.erase(it);
      return true;
    }
    return false;
  }
  if ((m.event == "phx_close" || m.event == "phx_error") && left.close_expected &&
      (!m.join_ref || *m.join_ref == left.join_ref)) {
    // The reference left points into this vector and must not be used after the erase.
    left_.erase(it);
    return true;
  }
  return false;
}

// The pointer leads into the channel vector, so it must not be kept across add or remove.
const PhoenixChannel* ChannelSet::find(ChannelKind kind) const {
  for (const auto& [channel, k] : channels_) {
    if (k == kind) return &channel;
  }
  return nullptr;
}

void ChannelSet::add(ChannelKind kind, std::string topic, PhoenixChannel channel) {
  // Has to come first: run after the append, it would delete the new entry too. It also keeps each
  // kind to one channel.
  remove(kind);
  joined_->append_entry(kind, std::move(topic));
  channels_.emplace_back(std::move(channel), kind);
}

std::optional<std::pair<ChannelKind, std::vector<ChannelAction>>> route_frame(ChannelSet& set,
                                                                              const PhoenixMessage& message) {
  // Must run before the channel lookup. A fresh channel on the same topic also starts at ref 1, so
  // an old close with join ref 1 would look like its own and end the new join.
  if (set.take_for_left_join(message)) return std::nullopt;
  for (auto& [channel, kind] : set.channels_) {
    if (channel.topic() == message.topic) {
      return std::pair{kind, channel.handle(ChannelInput::incoming(message))};
    }
  }
  return std::nullopt;
}

// Only the front channel's counter moves, so its next frame skips a number, while its join state
// stays as it was.
std::vector<ChannelAction> heartbeat_frame(ChannelSet& set) {
  if (set.channels_.empty()) return {};
  return set.channels_.front().first.handle(ChannelInput::heartbeat());
}

}  // namespace nimbet
