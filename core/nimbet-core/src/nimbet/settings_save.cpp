/*
 * Compares the wanted edit and pause with the destination's known settings and sends just what
 * differs, the edit before the pause. A successful answer is written into the registration record,
 * so the next comparison starts from what the service accepted. after_save_failure does the
 * waiting that a failure calls for and tells the loop whether to retry, stop the cycle or treat
 * the error as final. Comparison and request body both count a missing sound as the first one;
 * otherwise an edit without a sound would still look unsaved after its save.
 */
#include "nimbet/settings_save.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "endpoints.hpp"
#include "nimbet.hpp"
#include "nimbet_state.hpp"
#include "nimbet/exchange.hpp"
#include "requests.hpp"

namespace nimbet {

namespace {

using api::Priority;
// Both the comparison and the body builder walk this list, so a priority left out of it would be
// neither compared nor copied from the edit.
constexpr Priority all_priorities[] = {Priority::very_low, Priority::moderate, Priority::normal,
                                       Priority::high, Priority::emergency};

// Edits arriving within this pause after the driver woke share one save.
constexpr std::uint64_t settle_ms = 500;

// No sound chosen counts, and is sent, as the first sound.
Sound chosen_or_first(const std::optional<Sound>& sound) { return sound.value_or(Sound::Elysium); }

// Writes the answer's settings into the record of the same account.
void store_answer(Nimbet& core, const api::Destination& answer, std::uint64_t epoch) {
  DeliverySettings converted = DeliverySettings::from_destination(answer);
  bool replaced = core.state().registration.with([&](std::optional<RegisteredDestination>& record) {
    // The answer cannot create a record, which also holds the device's id, name and type, so
    // without one nothing is stored.
    if (core.state().session_epoch.load() != epoch || !record) return false;
    record->settings = converted;
    // Tells a registration request already under way that the record has changed since it was
    // sent, so its answer does not overwrite these settings.
    core.state().settings_revision_counter.fetch_add(1);
    return true;
  });
  if (replaced) core.state().remember_quiet_window(converted);
}

// Sends a destination update made with `token` and keeps the service's answer unless the account
// was reset meanwhile.
Task<NimbetResult<>> send_update(std::shared_ptr<Nimbet> core, RequestResult request,
                                                   std::string token, std::uint64_t epoch) {
  auto answer = decode_answer<api::Destination>(co_await exchange(core->state().http, std::move(request)));
  if (!answer) {
    reject_on_auth_failure(*core, answer.error(), token);
    co_return std::unexpected(std::move(answer.error()));
  }
  store_answer(*core, *answer, epoch);
  co_return success();
}

// PUT /destinations/current with the edit.
Task<NimbetResult<>> save_edit(std::shared_ptr<Nimbet> core, SettingsEdit edit) {
  api::SettingsBody body = settings_edit_body(edit);
  // Taken before the token wait, so an answer is not stored if the account is reset at any later
  // point of the save.
  const std::uint64_t epoch = core->state().session_epoch.load();
  auto token = co_await core->bearer_token();
  if (!token) co_return std::unexpected(std::move(token.error()));
  // Read after the token wait, so the id comes from the record as it is now. No record gives
  // NoDestination, which ends the cycle instead of being retried.
  auto device = core->state().registration.with([](const std::optional<RegisteredDestination>& r) {
    return r ? std::optional<std::string>(r->device_id) : std::nullopt;
  });
  if (!device) co_return std::unexpected(NimbetError::no_destination());
  auto input = api::UpdateDestinationInput::build(std::move(body), *device);
  if (!input) co_return std::unexpected(NimbetError::from_conversion(input.error()));
  const RequestSpec spec{.endpoint = endpoints::update_destination, .bearer = *token};
  auto request = encode_request(core->state().config, spec, *input);
  // The token goes along because a refusal must name the one that was sent; a newer token may be
  // current by then.
  co_return co_await send_update(std::move(core), std::move(request), std::move(*token), epoch);
}

// PUT /destinations/{id}/pause with the wanted state.
Task<NimbetResult<>> save_pause(std::shared_ptr<Nimbet> core, bool paused) {
  const std::uint64_t epoch = core->state().session_epoch.load();
  auto token = co_await core->bearer_token();
  if (!token) co_return std::unexpected(std::move(token.error()));
  // The pause request addresses the destination by the id in its settings, whereas the edit uses
  // the device id.
  auto id = core->state().registration.with([](const std::optional<RegisteredDestination>& r) {
    return r ? std::optional<std::int64_t>(r->settings.id) : std::nullopt;
  });
  if (!id) co_return std::unexpected(NimbetError::no_destination());
  const RequestSpec spec{.endpoint = pause_destination_endpoint(*id), .bearer = *token};
  auto request = encode_request(core->state().config, spec, api::PauseDestinationInput{paused});
  co_return co_await send_update(std::move(core), std::move(request), std::move(*token), epoch);
}

// Taking the pointer by value keeps the core alive in the coroutine frame for as long as the wait
// lasts.
Task<void> wait_for_dirty(std::shared_ptr<Nimbet> core) { co_await core->state().settings_dirty.wait(); }

}  // namespace

// Tells whether sending the edit would change anything. While quiet hours are off on both sides
// their details are ignored: an edit with a leftover start time matches settings that have none.
// When they are on, a bound or offset missing from the settings counts as a difference.
bool settings_edit_matches(const SettingsEdit& edit, const DeliverySettings& settings) {
  for (Priority p : all_priorities) {
    if (chosen_or_first(edit.sounds[p]) != chosen_or_first(settings.sounds[p])) return false;
  }
  const QuietHoursEdit& want = edit.quiet_hours;
  const QuietHoursSettings& have = settings.quiet_hours;
  if (want.enabled != have.enabled) return false;
  if (want.enabled) {
    if (want.allow_emergency != have.allow_emergency) return false;
    if (!have.start || *have.start != want.start) return false;
    if (!have.end || *have.end != want.end) return false;
    if (!have.utc_offset || *have.utc_offset != want.utc_offset) return false;
  }
  return edit.dnd == settings.dnd && edit.min_priority == settings.min_priority;
}

// Builds a complete body, not a list of changes: dnd, minimum priority, quiet hours and a sound
// for each listed priority are set even where they equal the current settings.
api::SettingsBody settings_edit_body(const SettingsEdit& edit) {
  api::SettingsBody body;
  body.dnd = edit.dnd;
  body.min_priority = edit.min_priority;
  const QuietHoursEdit& q = edit.quiet_hours;
  api::SettingsQuietHours quiet{
      .enabled = q.enabled, .allow_emergency = q.allow_emergency, .utc_offset = q.utc_offset};
  // The service takes bounds as quiet hours in force, so quiet hours that are off send none.
  if (q.enabled) {
    quiet.start = q.start;
    quiet.end = q.end;
  }
  body.quiet_hours = std::move(quiet);
  SoundSet sounds;
  for (Priority p : all_priorities) sounds[p] = chosen_or_first(edit.sounds[p]);
  body.sounds = api_sound_set(sounds);
  return body;
}

// Error and core are held by value, while backoff and rng belong to the caller, which must stay
// suspended on this task until it ends. Final and StopCycle come back without any wait, so the
// caller decides what happens next.
Task<SaveFailureStep> after_save_failure(std::shared_ptr<Nimbet> core, NimbetError error, Backoff& backoff,
                                         Random& rng) {
  using K = NimbetError::Kind;
  switch (error.kind) {
    case K::AccessDenied:
    case K::ExpiredToken:
    case K::InvalidToken:
    case K::NoBearer:
      // Repeating at intervals would not cure a token problem, so this waits for a mark instead,
      // and the delay starts afresh for the next temporary failure.
      backoff.delay_ms = backoff_start_ms;
      co_await wait_for_dirty(core);
      co_return SaveFailureStep::RetryNow;
    case K::ServerError:
    case K::Throttled:
    case K::TransportFailure:
      // Set before the wait so that the retrying state holds for the whole delay, not just once
      // the next attempt starts.
      core->state().mark_save_retrying();
      co_await backoff_wait(*core->state().timer, core->state().settings_dirty, backoff, rng);
      co_return SaveFailureStep::RetryNow;
    case K::NoDestination:
      co_return SaveFailureStep::StopCycle;
    default:
      co_return SaveFailureStep::Final;
  }
}

Task<NimbetResult<>> settings_save_task(std::shared_ptr<Nimbet> core,
                                                          std::shared_ptr<Random> rng_source) {
  auto started = start_driver(*core->state().store, rng_source);
  if (!started) co_return std::unexpected(std::move(started.error()));
  Random& rng = started->rng;
  Backoff backoff = started->backoff;

  for (;;) {
    // Waiting for work.
    co_await core->state().settings_dirty.wait_for_work([&] { return core->state().settings_work_ready(); });
    // Edit and pause are read after this sleep. Changes made 200 and 450 ms after waking therefore
    // share one save, while one made at 600 ms may miss it and need another cycle.
    co_await core->state().timer->sleep(settle_ms);

    // Cycles, until nothing is left or a cycle goes back to waiting.
    for (bool again = true; again;) {
      // Cleared first so that another cycle has to be asked for. A continue re-tests this flag, so
      // each one below sets it beforehand.
      again = false;
      std::optional<DeliverySettings> settings = core->delivery_settings();
      if (!settings) break;
      // Edit and pause are snapshots: they can change during the requests, and settings_saved is
      // later given these values, the ones this cycle worked from.
      std::optional<SettingsEdit> edit = core->state().settings_edit.get();
      PendingPause pause = core->state().pending_pause.get();
      const bool edit_needed = edit && !settings_edit_matches(*edit, *settings);
      // An empty pause means no wish, which differs from a wish of false: with the destination
      // paused, false is sent and empty is not. A wish that equals the current state is dropped.
      const PendingPause pause_to_send = pause && *pause != settings->paused ? pause : std::nullopt;
      if (!edit_needed && !pause_to_send) {
        core->state().settings_saved(edit, pause, std::nullopt);
        break;
      }
      core->state().mark_save_in_flight();

      if (edit_needed) {
        auto saved = co_await save_edit(core, *edit);
        if (!saved) {
          SaveFailureStep step = co_await after_save_failure(core, std::move(saved.error()), backoff, rng);
          if (step == SaveFailureStep::StopCycle) break;
          if (step == SaveFailureStep::Final) {
            core->state().mark_save_failed();
            backoff.delay_ms = backoff_start_ms;
            // Without this wait the next cycle would find the same difference and send the refused
            // edit again at once.
            co_await wait_for_dirty(core);
          }
          again = true;
          continue;
        }
      }

      std::optional<SaveOutcome> outcome;
      if (pause_to_send) {
        auto paused = co_await save_pause(core, *pause_to_send);
        if (!paused) {
          // The error is copied here, not moved as for the edit, because the outcome below is made
          // from it.
          SaveFailureStep step = co_await after_save_failure(core, paused.error(), backoff, rng);
          if (step == SaveFailureStep::StopCycle) break;
          if (step == SaveFailureStep::RetryNow) {
            // The retry starts a whole new cycle that compares afresh, so an edit already stored
            // from its answer is not sent a second time along with the pause.
            again = true;
            continue;
          }
          // The pause request is not retried: the outcome tells the user.
          outcome = save_outcome_for(paused.error());
        }
      }

      backoff.delay_ms = backoff_start_ms;
      // A false result starts another cycle directly, without going back to the wait for work or
      // the settling pause.
      again = !core->state().settings_saved(edit, pause, outcome);
    }
  }
}

}  // namespace nimbet
