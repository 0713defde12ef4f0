#include "nimbet/channel.hpp"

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

// What a side task of the loop reports when it finishes.
struct SideResult {
  std::optional<NimbetError> error;
  bool withheld = false;  // a sync pass whose last page said the rest is withheld
};

Task<SideResult> sync_side_task(std::shared_ptr<Nimbet> core) {
  auto r = co_await sync_pass(core);
  SideResult out;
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
  PhoenixChannel channel(topic);
  set.remove(kind);
  auto sent = co_await send_frames(channel.handle(ChannelInput::join()), std::move(socket));
  if (!sent) co_return sent;
  set.add(kind, std::move(topic), std::move(channel));
  co_return success();
}

Task<LoopOutcome> channel_loop(std::shared_ptr<Nimbet> core, std::shared_ptr<WsSocket> socket,
                               std::string token, std::uint64_t epoch, std::shared_ptr<Backoff> backoff,
                               Random& rng) {
  ChannelSet set;
  for (ChannelKind kind : {ChannelKind::Sync, ChannelKind::Alerts}) {
    std::optional<std::string> topic = channel_topic(*core, kind);
    if (!topic) continue;
    if (!co_await join_topic(kind, std::move(*topic), set, socket)) co_return LoopEnd::Reconnect;
  }

  Timer& timer = *core->state().timer;
  std::optional<Eager<void>> heartbeat;
  heartbeat.emplace(timer.sleep(heartbeat_interval_ms));
  std::optional<Eager<WsResult<WsMessage>>> receive;
  receive.emplace(socket->recv());
  std::optional<Eager<void>> idle;
  idle.emplace(timer.sleep(idle_timeout_ms));
  TaskSet<SideResult> side_tasks;
  RejoinStream watcher = rejoin_stream(core, set.joined());
  std::optional<std::string> rejoin;  // a topic the watcher yielded, handled in the same turn
  bool catch_up = false;

  // The six sources, in the order of `sources` below.
  enum SourceIndex : std::size_t {
    receive_source,
    side_task_source,
    heartbeat_source,
    watcher_source,
    idle_source,
    epoch_source
  };

  for (;;) {
    // Rebuilt every turn: re-armed timers and receives are new objects with new wakers.
    std::vector<Source> sources{
        Source{[&] { return receive->ready(); }, {&receive->waker()}},
        Source{[&] { return side_tasks.has_ready(); }, {&side_tasks.waker()}},
        Source{[&] { return heartbeat->ready(); }, {&heartbeat->waker()}},
        Source{[&] {
                 if (!rejoin) rejoin = watcher.poll();
                 return rejoin.has_value();
               },
               watcher.wakers()},
        Source{[&] { return idle->ready(); }, {&idle->waker()}},
        Source{[&] { return core->state().session_epoch.load() != epoch; }, {&core->state().epoch_waker}},
    };
    const std::size_t ready = co_await select_ready(rng, sources);

    switch (ready) {
      case receive_source: {
        WsResult<WsMessage> received = receive->take();
        if (!received) co_return LoopEnd::Reconnect;
        idle.emplace(timer.sleep(idle_timeout_ms));
        if (received->kind == WsMessage::Kind::Text) {
          std::optional<PhoenixMessage> frame = decode_frame(received->data);
          auto routed = frame ? route_frame(set, *frame) : std::nullopt;
          if (routed) {
            const ChannelKind kind = routed->first;
            for (ChannelAction& action : routed->second) {
              switch (action.kind) {
                case ChannelAction::Kind::Send: {
                  auto sent = co_await socket->send(WsMessage::text(std::move(action.text)));
                  if (!sent) co_return LoopEnd::Reconnect;
                  break;
                }
                case ChannelAction::Kind::Joined:
                  if (kind == ChannelKind::Sync) {
                    backoff->delay_ms = kBackoffStartMs;
                    core->state().set_channel_state(ChannelState::Up);
                    core->state().mark_registration_dirty();
                    side_tasks.spawn(sync_side_task(core));
                    side_tasks.spawn(account_side_task(core));
                  }
                  break;
                case ChannelAction::Kind::Rejected:
                  if (kind == ChannelKind::Sync) {
                    (void)co_await socket->close(normal_closure, "reauth");
                    core->reject_bearer(AuthFailure::ChannelRejected, token);
                    co_return std::unexpected(NimbetError::invalid_token(
                        action.reason ? std::format("channel rejected: {}", *action.reason)
                                      : "channel rejected"));
                  }
                  // Forgetting the id alone would leave the registration driver nothing to do while the
                  // registered record matches; forcing it brings a new destination id.
                  set.remove(ChannelKind::Alerts);
                  core->state().forget_alert_destination();
                  core->force_registration();
                  break;
                case ChannelAction::Kind::Errored:
                case ChannelAction::Kind::Closed:
                  if (kind == ChannelKind::Sync) co_return LoopEnd::Reconnect;
                  set.remove(ChannelKind::Alerts);
                  break;
                case ChannelAction::Kind::Event:
                  if (kind == ChannelKind::Sync) {
                    if (action.text == "sync") side_tasks.spawn(sync_side_task(core));
                    if (action.text == "account") side_tasks.spawn(account_side_task(core));
                  } else if (action.text == "alert") {
                    if (std::optional<Alert> alert = AlertPayload::from_value(action.payload)) {
                      core->state().publish_alert(*alert);
                    }
                  }
                  break;
              }
            }
          }
        }
        receive.emplace(socket->recv());
        break;
      }
      case side_task_source: {
        SideResult done = side_tasks.take_next();
        if (done.error && ends_for_reauth(*done.error)) {
          (void)co_await socket->close(normal_closure, "reauth");
          co_return std::unexpected(std::move(*done.error));
        }
        if (done.withheld) catch_up = true;
        break;
      }
      case heartbeat_source: {
        if (!co_await send_frames(heartbeat_frame(set), socket)) co_return LoopEnd::Reconnect;
        heartbeat.emplace(timer.sleep(heartbeat_interval_ms));
        set.joined()->reset_rejoins();
        if (catch_up) {
          catch_up = false;
          side_tasks.spawn(sync_side_task(core));
        }
        break;
      }
      case watcher_source: {
        std::string topic = std::move(*rejoin);
        rejoin.reset();
        if (!co_await join_topic(ChannelKind::Alerts, std::move(topic), set, socket))
          co_return LoopEnd::Reconnect;
        break;
      }
      case idle_source:
        co_return LoopEnd::Reconnect;
      case epoch_source:
        (void)co_await socket->close(normal_closure, "superseded");
        co_return LoopEnd::Done;
    }
  }
}

Task<NimbetResult<>> channel_task(std::shared_ptr<Nimbet> core, std::string url,
                                                    std::uint64_t jitter_ppm, std::uint64_t epoch,
                                                    Random& rng) {
  auto backoff = std::make_shared<Backoff>(Backoff{kBackoffStartMs, jitter_ppm});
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
      failed_runs.delay_ms = kBackoffStartMs;
    }
  }
}

}  // namespace nimbet
