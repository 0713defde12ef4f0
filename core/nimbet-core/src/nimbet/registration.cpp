/*
 * Runs a loop that sleeps on the dirty signal, registers the current device information and sorts
 * the outcome into success, a failure worth repeating, or one that needs a change first. Two
 * values taken before the request, the session epoch and the settings revision, decide afterwards
 * how much of the answer may be stored, since a reset or a settings save can happen while the
 * request is under way.
 */
#include "nimbet/registration.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "endpoints.hpp"
#include "nimbet.hpp"
#include "nimbet_state.hpp"
#include "nimbet/backoff.hpp"
#include "nimbet/exchange.hpp"
#include "requests.hpp"

namespace nimbet {

namespace {

// These failures can pass without anything changing on this side; others, such as a refused device
// name, would come back the same.
bool retried_with_backoff(const NimbetError& e) {
  using K = NimbetError::Kind;
  return e.kind == K::ServerError || e.kind == K::Throttled || e.kind == K::TransportFailure;
}

// An absent name is left out of the body, but a name that is present and fails conversion fails
// the whole registration before anything is sent.
std::expected<api::RegisterDestinationInput, api::ConversionError> registration_body(
    const DeviceInfo& device) {
  auto id = api::NonEmptyName::from_str(device.device_id);
  if (!id) return std::unexpected(std::move(id.error()));
  api::RegisterDestinationInput body{.device = std::move(*id), .type = api::device_platform(device.app_type),
                                     .variant = api::mac_variant(device.app_type)};
  if (device.name) {
    auto name = api::NonEmptyName::from_str(*device.name);
    if (!name) return std::unexpected(std::move(name.error()));
    body.name = std::move(*name);
  }
  return body;
}

// Stores the answer unless the account was reset since `epoch`, and keeps a record that the settings
// save rewrote since `revision`; the alert destination is remembered for the same account either way.
void store_answer(Nimbet& core, const DeviceInfo& device, const api::Destination& answer, std::uint64_t epoch,
                  std::uint64_t revision) {
  DeliverySettings settings = DeliverySettings::from_destination(answer);
  bool replaced = core.state().registration.with([&](std::optional<RegisteredDestination>& record) {
    if (core.state().session_epoch.load() != epoch) return false;
    // The revision matters only when a record exists; with none, the answer is stored regardless.
    // For example, if the request left at revision 4 and a settings save raised it to 5, the
    // record from that save stays and replaced is false.
    if (record && !core.state().settings_unchanged_since(revision)) return false;
    record = RegisteredDestination{.device_id = device.device_id, .name = device.name, .app_type = device.app_type,
                                   .settings = settings};
    return true;
  });
  // The quiet window follows the record, so it is left alone when the answer's settings were not
  // taken.
  if (replaced) core.state().remember_quiet_window(settings);
  // The destination's id remains valid even when its settings are out of date, so here the epoch
  // alone decides.
  if (core.state().session_epoch.load() == epoch) {
    core.state().remember_alert_destination(answer.id);
    core.state().registration_changed();
  }
}

// One registration request for `device`, the answer stored when it succeeds.
Task<NimbetResult<>> register_device(std::shared_ptr<Nimbet> core, DeviceInfo device) {
  // Taken before the first wait, so a reset during the token wait also keeps the answer from being
  // stored.
  const std::uint64_t epoch = core->state().session_epoch.load();
  auto token = co_await core->bearer_token();
  if (!token) co_return std::unexpected(std::move(token.error()));
  auto body = registration_body(device);
  if (!body) co_return std::unexpected(NimbetError::from_conversion(body.error()));
  // Taken after the token wait, so a save whose answer was stored during that wait does not make
  // this newer answer look stale.
  const std::uint64_t revision = core->state().settings_revision();
  const RequestSpec spec{.endpoint = endpoints::register_destination, .bearer = *token};
  auto request = encode_request(core->state().config, spec, *body);
  auto answer = decode_answer<api::Destination>(co_await exchange(core->state().http, std::move(request)));
  if (!answer) {
    reject_on_auth_failure(*core, answer.error(), *token);
    co_return std::unexpected(std::move(answer.error()));
  }
  store_answer(*core, device, *answer, epoch, revision);
  co_return success();
}

}  // namespace

Task<NimbetResult<>> registration_task(std::shared_ptr<Nimbet> core,
                                                         std::shared_ptr<Random> rng_source) {
  auto started = start_driver(*core->state().store, rng_source);
  if (!started) co_return std::unexpected(std::move(started.error()));
  Random& rng = started->rng;
  Backoff backoff = started->backoff;

  NimbetState& state = core->state();
  for (;;) {
    co_await state.registration_dirty.wait_for_work([&] { return state.registration_needed(); });
    // Read after waking, so the request carries the information as it is now and not as it was
    // when the mark was set.
    std::optional<DeviceInfo> device = core->state().device_info.get();
    if (!device) continue;
    // The flag is claimed before sending. A force requested while the request is under way sets it
    // again and is not lost when this round succeeds.
    const bool forced = core->state().registration_forced.exchange(false);

    auto registered = co_await register_device(core, std::move(*device));
    if (registered) {
      backoff.delay_ms = backoff_start_ms;
      continue;
    }
    if (retried_with_backoff(registered.error())) {
      // The retry must still register even when the device information matches the record.
      if (forced) core->state().registration_forced.store(true);
      co_await backoff_wait(*core->state().timer, core->state().registration_dirty, backoff, rng);
      continue;
    }
    backoff.delay_ms = backoff_start_ms;
    // Registration may still be needed here, so going straight back to the top could repeat the
    // refused request; a new mark has to come first.
    co_await core->state().registration_dirty.wait();
  }
}

}  // namespace nimbet
