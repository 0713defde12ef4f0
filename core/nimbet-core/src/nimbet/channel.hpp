// The live channel: one WebSocket to the service, kept open while the core holds a bearer token.
//
// Three nested levels: `channel_driver` waits for a token and runs one `channel_task` (with one initial
// sync pass) per session epoch; `channel_task` connects and reconnects with backoff; `channel_loop`
// serves one open connection: it joins "sync" (and "alerts:{id}" while alerts are wanted), then reacts
// to the first ready of its sources, asked in a fresh random order each turn: the receive, the side
// tasks, the heartbeat, the alerts-topic watcher, the idle timer, the epoch watch, the joins' time
// limits and the retry of a failed sync. Nothing here logs: the user sees the channel state of the
// core object's connection record.
//
// A join unanswered for 10 s, or a heartbeat still unanswered when the next one is due, ends the
// connection (an alerts join is left and joined again instead). A sync pass of the loop that failed
// for a passing reason (server error, throttled, transport failure) runs again after the backoff, or
// after the service's retry hint when that is longer, but never more than 5 minutes later; a nudge or
// a new sync cuts the wait short. After a sync cycle that stopped at its page limit, the next
// heartbeat starts one more pass, as after a pass whose last page said the rest is withheld.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../channel.hpp"  // the framing layer (this file shares its name)
#include "config.hpp"
#include "error.hpp"
#include "nimbet.hpp"
#include "nimbet_state.hpp"
#include "nimbet/backoff.hpp"
#include "task/random.hpp"
#include "task/task.hpp"
#include "ws.hpp"

namespace nimbet {

inline constexpr std::uint64_t heartbeat_interval_ms = 30000;
inline constexpr std::uint64_t idle_timeout_ms = 60000;
inline constexpr std::uint64_t join_timeout_ms = 10000;
// The longest retry hint of the service that a failed sync waits for, in seconds.
inline constexpr std::uint64_t longest_sync_hint_s = 300;
inline constexpr std::string_view bearer_header = "x-nimbet-bearer";

// The base address with its scheme made the WebSocket one, then "/client/websocket?vsn=2.0.0".
// InsecureUrl (carrying the address built) when it is not wss and plain text is not allowed.
NimbetResult<std::string> websocket_url(const Config& config);

// "sync" for Sync; "alerts:{id}" for Alerts while an alert listener is registered and the remembered
// destination id is not 0, else nothing. Read at the moment of the call.
std::optional<std::string> channel_topic(const Nimbet& core, ChannelKind kind);

// How one connection ended when it did not end with an error.
enum class LoopEnd : std::uint8_t { Done, Reconnect };
using LoopOutcome = NimbetResult<LoopEnd>;

// The driver "sync": ends only when the address or the store's jitter seed cannot be had. `rng` (the
// default source when null) orders the loop's sources and the backoff's tests.
Task<NimbetResult<>> channel_driver(std::shared_ptr<Nimbet> core, std::shared_ptr<Random> rng = nullptr);

// Connects and reconnects with backoff for one session epoch; ends with success once the epoch moved,
// or with the error of the token read or of the loop.
Task<NimbetResult<>> channel_task(std::shared_ptr<Nimbet> core, std::string url,
                                                    std::uint64_t jitter_ppm, std::uint64_t epoch,
                                                    Random& rng);

// Serves one connected socket. `backoff` is the task's, set back to 500 ms when "sync" is joined.
Task<LoopOutcome> channel_loop(std::shared_ptr<Nimbet> core, std::shared_ptr<WsSocket> socket,
                               std::string token, std::uint64_t epoch, std::shared_ptr<Backoff> backoff,
                               Random& rng);

// Sends the text of every Send action in order; the first failed send as TransportFailure.
Task<NimbetResult<>> send_frames(std::vector<ChannelAction> actions,
                                                   std::shared_ptr<WsSocket> socket);

// Sends the join of a fresh channel for the topic and records it in `set` (replacing the kind). A
// channel of the kind that the server still holds (joining or joined) is left first.
Task<NimbetResult<>> join_topic(ChannelKind kind, std::string topic, ChannelSet& set,
                                                  std::shared_ptr<WsSocket> socket);

// The alerts-topic watcher: yields the alerts topic to join when the wanted one differs from the joined
// one and the rejoin allowance grants it. Its wakers announce every change worth a new poll.
class RejoinStream {
 public:
  RejoinStream(std::shared_ptr<Nimbet> core, std::shared_ptr<JoinedTopics> joined)
      : core_(std::move(core)), joined_(std::move(joined)) {}
  // The topic to join now, or nothing (then wait on `wakers()` and poll again).
  std::optional<std::string> poll();
  std::vector<const Waker*> wakers() const { return {&core_->state().alerts_topic_waker, &joined_->waker()}; }

 private:
  std::shared_ptr<Nimbet> core_;
  std::shared_ptr<JoinedTopics> joined_;
};

inline RejoinStream rejoin_stream(std::shared_ptr<Nimbet> core, std::shared_ptr<JoinedTopics> joined) {
  return RejoinStream(std::move(core), std::move(joined));
}

}  // namespace nimbet
