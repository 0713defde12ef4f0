#include "nimbet/channel.hpp"

#include <algorithm>
#include <array>
#include <format>
#include <string_view>
#include <utility>

#include "alert.hpp"
#include "nimbet/account.hpp"
#include "nimbet/sync.hpp"
#include "task/eager.hpp"
#include "task/select.hpp"
#include "task/waker.hpp"
#include "url.hpp"

namespace nimbet {

namespace {

constexpr std::string_view websocket_path = "/client/websocket?vsn=2.0.0";
constexpr std::uint16_t normal_closure = 1000;

// The failures of a side task after which this connection's token is not worth keeping open.
bool ends_for_reauth(const NimbetError& e) {
  using K = NimbetError::Kind;
  return e.kind == K::AccessDenied || e.kind == K::ExpiredToken || e.kind == K::InvalidToken;
}

// The failures of a sync pass that another try may mend: the service failed or throttled, or the
// request did not get through.
bool sync_worth_retrying(const NimbetError& e) {
  using K = NimbetError::Kind;
  return e.kind == K::ServerError || e.kind == K::Throttled || e.kind == K::TransportFailure;
}

// What a side task of the loop reports when it finishes.
struct SideResult {
  bool sync = false;  // a sync pass (else an account refresh)
  std::optional<NimbetError> error;
  bool withheld = false;  // a sync pass whose last page said the rest is withheld
};

Task<SideResult> sync_side_task(std::shared_ptr<Nimbet> core) {
  auto r = co_await sync_pass(core);
  SideResult out;
  out.sync = true;
  if (!r) {
    out.error = std::move(r.error());
  } else {
    out.withheld = *r == api::NextPullWhen::withheld;
  }
  co_return out;
}

Task<SideResult> account_side_task(std::shared_ptr<Nimbet> core) {
  auto r = co_await account_refresh(core);
  SideResult out;
  if (!r) out.error = std::move(r.error());
  co_return out;
}

}  // namespace

NimbetResult<std::string> websocket_url(const Config& config) {
  std::string_view base = config.base_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url;
  bool secure = false;
  if (std::size_t pos = base.find("://"); pos != std::string_view::npos) {
    std::string_view scheme = base.substr(0, pos);
    std::string_view rest = base.substr(pos + 3);
    if (ascii_iequals(scheme, "https")) {
      url = std::format("wss://{}", rest);
      secure = true;
    } else if (ascii_iequals(scheme, "http")) {
      url = std::format("ws://{}", rest);
    } else {
      url = base;
      secure = ascii_iequals(scheme, "wss");
    }
  } else {
    url = base;
  }
  url += websocket_path;
  if (secure || config.allow_plaintext) return url;
  return std::unexpected(NimbetError::insecure_url(std::move(url)));
}

std::optional<std::string> channel_topic(const Nimbet& core, ChannelKind kind) {
  switch (kind) {
    case ChannelKind::Sync:
      return std::string("sync");
    case ChannelKind::Alerts: {
      if (core.state().alert_listeners.is_empty()) return std::nullopt;
      std::int64_t id = core.state().alert_destination_id.load();
      if (id == 0) return std::nullopt;
      return std::format("alerts:{}", id);
    }
  }
  return std::nullopt;
}

std::optional<std::string> RejoinStream::poll() {
  std::optional<std::string> wanted = channel_topic(*core_, ChannelKind::Alerts);
  if (!wanted) return std::nullopt;
  if (joined_->topic_of(ChannelKind::Alerts) == wanted) return std::nullopt;
  if (!joined_->try_rejoin()) return std::nullopt;
  return wanted;
}

Task<NimbetResult<>> send_frames(std::vector<ChannelAction> actions,
                                                   std::shared_ptr<WsSocket> socket) {
  for (ChannelAction& action : actions) {
    if (action.kind != ChannelAction::Kind::Send) continue;
    auto sent = co_await socket->send(WsMessage::text(std::move(action.text)));
    if (!sent) co_return std::unexpected(NimbetError::from_ws_error(sent.error()));
  }
  co_return success();
}

Task<NimbetResult<>> join_topic(ChannelKind kind, std::string topic, ChannelSet& set,
                                                  std::shared_ptr<WsSocket> socket) {
  // The server still holds a join that was not closed, failed or refused: it is left first, so that
  // nothing it sends for that join later is taken for the new one's.
  if (const PhoenixChannel* old = set.find(kind); old != nullptr && old->state() != JoinState::Idle) {
    auto left = co_await send_frames(set.leave(kind), socket);
    if (!left) co_return left;
  }
  PhoenixChannel channel(topic);
  set.remove(kind);
  auto sent = co_await send_frames(channel.handle(ChannelInput::join()), std::move(socket));
  if (!sent) co_return sent;
  set.add(kind, std::move(topic), std::move(channel));
  co_return success();
}

namespace {

// What one step of the loop decides: nothing (the connection goes on) or how the connection ends.
using Step = std::optional<LoopOutcome>;

std::size_t index_of(ChannelKind kind) { return static_cast<std::size_t>(kind); }

// One open connection being served: its joined channels, its armed timers and receive, its side
// tasks and the alerts-topic watcher. Each source that `run` picks is handled by a step of its own.
class ChannelLoop {
 public:
  ChannelLoop(std::shared_ptr<Nimbet> core, std::shared_ptr<WsSocket> socket, std::string token,
              std::uint64_t epoch, std::shared_ptr<Backoff> backoff, Random& rng)
      : core_(std::move(core)),
        socket_(std::move(socket)),
        token_(std::move(token)),
        epoch_(epoch),
        backoff_(std::move(backoff)),
        rng_(rng),
        timer_(*core_->state().timer),
        retry_backoff_{backoff_start_ms, backoff_->jitter_ppm} {}

  // Joins the topics wanted now, then serves the connection until a step ends it.
  Task<LoopOutcome> run() {
    for (ChannelKind kind : {ChannelKind::Sync, ChannelKind::Alerts}) {
      std::optional<std::string> topic = channel_topic(*core_, kind);
      if (!topic) continue;
      if (!co_await join(kind, std::move(*topic))) co_return LoopEnd::Reconnect;
    }
    heartbeat_.emplace(timer_.sleep(heartbeat_interval_ms));
    receive_.emplace(socket_->recv());
    idle_.emplace(timer_.sleep(idle_timeout_ms));
    watcher_.emplace(rejoin_stream(core_, set_.joined()));

    NimbetState& state = core_->state();
    for (;;) {
      // Rebuilt every turn: re-armed timers and receives are new objects with new wakers.
      std::vector<Source> sources{
          Source{[&] { return receive_->ready(); }, {&receive_->waker()}},
          Source{[&] { return side_tasks_.has_ready(); }, {&side_tasks_.waker()}},
          Source{[&] { return heartbeat_->ready(); }, {&heartbeat_->waker()}},
          Source{[&] {
                   if (!rejoin_) rejoin_ = watcher_->poll();
                   return rejoin_.has_value();
                 },
                 watcher_->wakers()},
          Source{[&] { return idle_->ready(); }, {&idle_->waker()}},
          Source{[&] { return state.session_epoch.load() != epoch_; }, {&state.epoch_waker}},
          Source{[&] { return overdue_join().has_value(); }, join_deadline_wakers()},
          Source{[&] { return sync_retry_due(); }, sync_retry_wakers()},
      };
      Step step;
      switch (co_await select_ready(rng_, sources)) {
        case ReceiveSource: step = co_await on_receive(); break;
        case SideTaskSource: step = co_await on_side_task(); break;
        case HeartbeatSource: step = co_await on_heartbeat(); break;
        case WatcherSource: step = co_await on_rejoin(); break;
        case IdleSource: step = LoopEnd::Reconnect; break;
        case EpochSource: step = co_await on_epoch_moved(); break;
        case JoinDeadlineSource: step = co_await on_join_overdue(); break;
        case SyncRetrySource: on_sync_retry(); break;
      }
      if (step) co_return std::move(*step);
    }
  }

 private:
  // The sources, in the order of `sources` in `run`.
  enum SourceIndex : std::size_t {
    ReceiveSource,
    SideTaskSource,
    HeartbeatSource,
    WatcherSource,
    IdleSource,
    EpochSource,
    JoinDeadlineSource,
    SyncRetrySource
  };

  // Sends the join of the kind's topic and gives it its time limit.
  Task<bool> join(ChannelKind kind, std::string topic) {
    if (!co_await join_topic(kind, std::move(topic), set_, socket_)) co_return false;
    join_deadline_[index_of(kind)].emplace(timer_.sleep(join_timeout_ms));
    co_return true;
  }

  // A message arrived (or the receive failed): the idle timer starts again, a text frame is handled,
  // and the next receive is armed.
  Task<Step> on_receive() {
    WsResult<WsMessage> received = receive_->take();
    if (!received) co_return LoopEnd::Reconnect;
    idle_.emplace(timer_.sleep(idle_timeout_ms));
    if (received->kind == WsMessage::Kind::Text) {
      if (Step step = co_await on_frame(received->data)) co_return step;
    }
    receive_.emplace(socket_->recv());
    co_return std::nullopt;
  }

  // One text frame: decoded, routed to its channel, and the channel's actions handled in order. The
  // reply to the heartbeat awaited is noted.
  Task<Step> on_frame(const std::string& text) {
    std::optional<PhoenixMessage> frame = decode_frame(text);
    if (frame && heartbeat_pending_ && frame->ref == heartbeat_pending_ && frame->topic == "phoenix" &&
        frame->event == "phx_reply") {
      heartbeat_pending_.reset();
    }
    auto routed = frame ? route_frame(set_, *frame) : std::nullopt;
    if (!routed) co_return std::nullopt;
    const ChannelKind kind = routed->first;
    for (ChannelAction& action : routed->second) {
      if (Step step = co_await on_action(kind, action)) co_return step;
    }
    co_return std::nullopt;
  }

  // One action of the channel of `kind`. An answer to the join, or the topic's end, ends its wait.
  Task<Step> on_action(ChannelKind kind, ChannelAction& action) {
    if (action.kind != ChannelAction::Kind::Send && action.kind != ChannelAction::Kind::Event) {
      join_deadline_[index_of(kind)].reset();
    }
    switch (action.kind) {
      case ChannelAction::Kind::Send: {
        auto sent = co_await socket_->send(WsMessage::text(std::move(action.text)));
        if (!sent) co_return LoopEnd::Reconnect;
        co_return std::nullopt;
      }
      case ChannelAction::Kind::Joined:
        if (kind == ChannelKind::Sync) on_sync_joined();
        co_return std::nullopt;
      case ChannelAction::Kind::Rejected:
        if (kind == ChannelKind::Sync) co_return co_await on_sync_rejected(action.reason);
        on_alerts_rejected();
        co_return std::nullopt;
      case ChannelAction::Kind::Errored:
      case ChannelAction::Kind::Closed:
        if (kind == ChannelKind::Sync) co_return LoopEnd::Reconnect;
        set_.remove(ChannelKind::Alerts);
        co_return std::nullopt;
      case ChannelAction::Kind::Event:
        on_event(kind, action);
        co_return std::nullopt;
    }
    co_return std::nullopt;
  }

  // "sync" is joined: the channel is up, the backoff starts over, registration and a sync pass and an
  // account refresh follow.
  void on_sync_joined() {
    backoff_->delay_ms = backoff_start_ms;
    NimbetState& state = core_->state();
    state.set_channel_state(ChannelState::Up);
    state.mark_registration_dirty();
    spawn_sync();
    side_tasks_.spawn(account_side_task(core_));
  }

  // The service refused this connection's token: the bearer is rejected and the loop ends with it.
  Task<Step> on_sync_rejected(const std::optional<std::string>& reason) {
    (void)co_await socket_->close(normal_closure, "reauth");
    core_->reject_bearer(AuthFailure::ChannelRejected, token_);
    co_return std::unexpected(NimbetError::invalid_token(
        reason ? std::format("channel rejected: {}", *reason) : "channel rejected"));
  }

  // The alerts topic was refused. Forgetting the id alone would leave the registration driver nothing
  // to do while the registered record matches; forcing it brings a new destination id.
  void on_alerts_rejected() {
    set_.remove(ChannelKind::Alerts);
    core_->state().forget_alert_destination();
    core_->force_registration();
  }

  // A pushed event: "sync" and "account" on the sync topic start side tasks; "alert" on the alerts
  // topic is published when its payload reads as an alert.
  void on_event(ChannelKind kind, const ChannelAction& action) {
    if (kind == ChannelKind::Sync) {
      if (action.text == "sync") spawn_sync();
      if (action.text == "account") side_tasks_.spawn(account_side_task(core_));
    } else if (action.text == "alert") {
      if (std::optional<Alert> alert = AlertPayload::from_value(action.payload)) {
        core_->state().publish_alert(*alert);
      }
    }
  }

  // A side task finished: a refused token ends the loop; a withheld sync asks for a catch-up; a sync
  // that failed for a passing reason is tried again later.
  Task<Step> on_side_task() {
    SideResult done = side_tasks_.take_next();
    if (done.error && ends_for_reauth(*done.error)) {
      (void)co_await socket_->close(normal_closure, "reauth");
      co_return std::unexpected(std::move(*done.error));
    }
    if (done.withheld) catch_up_ = true;
    if (done.sync && !done.error) retry_backoff_.delay_ms = backoff_start_ms;
    if (done.sync && done.error && sync_worth_retrying(*done.error)) schedule_sync_retry(*done.error);
    co_return std::nullopt;
  }

  // The heartbeat is due. The one before still unanswered means the server stopped serving this
  // connection. Otherwise it is sent and re-armed, the rejoin allowance renewed and a pending
  // catch-up run: after a withheld pass of this loop, or a sync cycle of anyone's that stopped at its
  // page limit.
  Task<Step> on_heartbeat() {
    if (heartbeat_pending_) co_return LoopEnd::Reconnect;
    std::vector<ChannelAction> beat = heartbeat_frame(set_);
    const bool beating = !beat.empty();
    if (!co_await send_frames(std::move(beat), socket_)) co_return LoopEnd::Reconnect;
    if (beating) heartbeat_pending_ = set_.channels().front().first.last_ref();
    heartbeat_.emplace(timer_.sleep(heartbeat_interval_ms));
    set_.joined()->reset_rejoins();
    const bool cut_short = core_->state().sync_cut_short.exchange(false);
    if (std::exchange(catch_up_, false) || cut_short) spawn_sync();
    co_return std::nullopt;
  }

  // The kind of the first join whose time limit passed while its reply is still awaited.
  std::optional<ChannelKind> overdue_join() const {
    for (ChannelKind kind : {ChannelKind::Sync, ChannelKind::Alerts}) {
      if (join_deadline_[index_of(kind)] && join_deadline_[index_of(kind)]->ready()) return kind;
    }
    return std::nullopt;
  }
  std::vector<const Waker*> join_deadline_wakers() const {
    std::vector<const Waker*> out;
    for (const auto& deadline : join_deadline_) {
      if (deadline) out.push_back(&deadline->waker());
    }
    return out;
  }

  // A join went unanswered for its time limit: without "sync" the connection is of no use; the alerts
  // topic is left and joined again within the rejoin allowance.
  Task<Step> on_join_overdue() {
    const ChannelKind kind = *overdue_join();
    join_deadline_[index_of(kind)].reset();
    const PhoenixChannel* channel = set_.find(kind);
    if (channel == nullptr || channel->state() != JoinState::Joining) co_return std::nullopt;
    if (kind == ChannelKind::Sync) co_return LoopEnd::Reconnect;
    if (!co_await send_frames(set_.leave(kind), socket_)) co_return LoopEnd::Reconnect;
    set_.remove(kind);
    co_return std::nullopt;
  }

  // Starts a sync pass; a retry that was waiting is not needed any more.
  void spawn_sync() {
    sync_retry_.reset();
    retry_nudged_ = false;
    side_tasks_.spawn(sync_side_task(core_));
  }

  // The next try of a failed sync: after the backoff, or after the service's hint when that is longer;
  // a hint is followed for at most `longest_sync_hint_s`.
  void schedule_sync_retry(const NimbetError& failure) {
    std::uint64_t wait_ms = backoff_wait_ms(retry_backoff_);
    if (failure.retry_after) {
      wait_ms = std::max(wait_ms, std::min(*failure.retry_after, longest_sync_hint_s) * 1000);
    }
    retry_backoff_.delay_ms = std::min(retry_backoff_.delay_ms * 2, backoff_cap_ms);
    sync_retry_.emplace(timer_.sleep(wait_ms));
  }

  // A retry is waiting and its time came, or the drivers were nudged.
  bool sync_retry_due() {
    if (!sync_retry_) return false;
    if (sync_retry_->ready()) return true;
    if (core_->state().channel_wake.take()) retry_nudged_ = true;
    return retry_nudged_;
  }
  std::vector<const Waker*> sync_retry_wakers() const {
    if (!sync_retry_) return {};
    return {&sync_retry_->waker(), &core_->state().channel_wake.waker()};
  }

  // The failed sync is tried again; a nudge starts the backoff over.
  void on_sync_retry() {
    if (retry_nudged_) retry_backoff_.delay_ms = backoff_start_ms;
    spawn_sync();
  }

  // The watcher yielded an alerts topic to join.
  Task<Step> on_rejoin() {
    std::string topic = std::move(*rejoin_);
    rejoin_.reset();
    if (!co_await join(ChannelKind::Alerts, std::move(topic))) co_return LoopEnd::Reconnect;
    co_return std::nullopt;
  }

  // The account was reset: a run for the new session takes over.
  Task<Step> on_epoch_moved() {
    (void)co_await socket_->close(normal_closure, "superseded");
    co_return LoopEnd::Done;
  }

  std::shared_ptr<Nimbet> core_;
  std::shared_ptr<WsSocket> socket_;
  std::string token_;
  std::uint64_t epoch_;
  std::shared_ptr<Backoff> backoff_;
  Random& rng_;
  Timer& timer_;

  ChannelSet set_;
  std::optional<Eager<void>> heartbeat_;
  std::optional<Eager<WsResult<WsMessage>>> receive_;
  std::optional<Eager<void>> idle_;
  TaskSet<SideResult> side_tasks_;
  std::optional<RejoinStream> watcher_;
  std::optional<std::string> rejoin_;  // a topic the watcher yielded, handled in the same turn
  bool catch_up_ = false;
  // The time limit of each kind's join while its reply is awaited.
  std::array<std::optional<Eager<void>>, 2> join_deadline_;
  // The ref of the last heartbeat until its reply arrives.
  std::optional<std::uint64_t> heartbeat_pending_;
  // The wait before a failed sync is tried again, and its own backoff.
  std::optional<Eager<void>> sync_retry_;
  bool retry_nudged_ = false;
  Backoff retry_backoff_;
};

}  // namespace

Task<LoopOutcome> channel_loop(std::shared_ptr<Nimbet> core, std::shared_ptr<WsSocket> socket,
                               std::string token, std::uint64_t epoch, std::shared_ptr<Backoff> backoff,
                               Random& rng) {
  ChannelLoop loop(std::move(core), std::move(socket), std::move(token), epoch, std::move(backoff), rng);
  co_return co_await loop.run();
}

Task<NimbetResult<>> channel_task(std::shared_ptr<Nimbet> core, std::string url,
                                                    std::uint64_t jitter_ppm, std::uint64_t epoch,
                                                    Random& rng) {
  auto backoff = std::make_shared<Backoff>(Backoff{backoff_start_ms, jitter_ppm});
  for (;;) {
    if (core->state().session_epoch.load() != epoch) co_return success();
    NimbetResult<std::string> token = co_await core->bearer_token();
    if (!token) co_return std::unexpected(std::move(token.error()));
    std::shared_ptr<WsSocket> socket = core->state().ws->open();
    core->state().set_channel_state(ChannelState::Connecting);
    auto connected = co_await socket->connect(url, HeaderList{{std::string(bearer_header), *token}});
    if (connected) {
      LoopOutcome outcome = co_await channel_loop(core, socket, *token, epoch, backoff, rng);
      if (!outcome) co_return std::unexpected(std::move(outcome.error()));
      if (*outcome == LoopEnd::Done) co_return success();
      (void)co_await socket->close(normal_closure, "reconnect");
    }
    co_await backoff_wait(*core->state().timer, core->state().channel_wake, *backoff, rng);
  }
}

Task<NimbetResult<>> channel_driver(std::shared_ptr<Nimbet> core, std::shared_ptr<Random> rng_source) {
  NimbetResult<std::string> url = websocket_url(core->state().config);
  if (!url) co_return std::unexpected(std::move(url.error()));
  auto started = start_driver(*core->state().store, rng_source);
  if (!started) co_return std::unexpected(std::move(started.error()));
  Random& rng = started->rng;
  const std::uint64_t jitter_ppm = started->backoff.jitter_ppm;
  // Spaces out runs that end with an error while the same session still holds its token (a side task
  // refused without the token being dropped): restarting at once would reconnect and refetch in a
  // tight loop.
  Backoff failed_runs = started->backoff;

  for (;;) {
    core->state().channel_wake.take();
    NimbetResult<std::string> token = co_await core->bearer_token();
    if (!token) {
      co_await wait_until([&] { return core->state().bearer.is_set() || core->state().channel_wake.take(); },
                          core->state().bearer_waker, core->state().channel_wake.waker());
      continue;
    }
    const std::uint64_t epoch = core->state().session_epoch.load();
    NimbetResult<> run;
    {
      ChannelStateGuard guard(core, epoch);
      auto results = co_await when_all(sync_pass(core), channel_task(core, *url, jitter_ppm, epoch, rng));
      run = std::move(results.second);
    }
    if (!run && core->state().bearer.is_set() && core->state().session_epoch.load() == epoch) {
      co_await backoff_wait(*core->state().timer, core->state().channel_wake, failed_runs, rng);
    } else {
      failed_runs.delay_ms = backoff_start_ms;
    }
  }
}

}  // namespace nimbet
