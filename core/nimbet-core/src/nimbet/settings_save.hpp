// The "settings-save" driver: carries the user's pending delivery-settings edit and pending pause or
// resume to the service, writes the answers into the registration record and reports progress and
// outcome through the save status.
#pragma once

#include <expected>
#include <memory>

#include "api/destination.hpp"
#include "error.hpp"
#include "nimbet/backoff.hpp"
#include "delivery_settings_records.hpp"
#include "task/random.hpp"
#include "task/task.hpp"

namespace nimbet {

class Nimbet;

// Whether the edit already holds the destination's settings: the five sounds (no sound chosen counting
// as elysium on both sides), quiet hours on or off and, when on, the emergency flag, both bounds and the
// UTC offset, do not disturb and the minimum priority. The paused state is not compared.
bool settings_edit_matches(const SettingsEdit& edit, const DeliverySettings& settings);

// The save body of an edit: quiet hours with their offset always, their bounds only when they are on;
// all five sounds, no sound chosen sent as elysium.
api::SettingsBody settings_edit_body(const SettingsEdit& edit);

// What the driver does after a failed request.
enum class SaveFailureStep : std::uint8_t { RetryNow, StopCycle, Final };

// Authentication failures wait until the save is marked dirty, then retry; server errors, throttling
// and transport failures mark the save retrying and wait with the backoff, then retry; NoDestination
// stops the cycle; anything else is final. `backoff` and `rng` must outlive the wait.
Task<SaveFailureStep> after_save_failure(std::shared_ptr<Nimbet> core, NimbetError error, Backoff& backoff,
                                         Random& rng);

// Waits for a pending edit or pause with a registered destination, lets further edits settle for
// 500 ms, then saves in cycles: PUT /destinations/current when the edit differs from the destination's
// settings, then PUT /destinations/{id}/pause when the pending pause differs from its paused state.
// Edits made while a cycle runs are saved by a further cycle. Ends only with StorageFailure when the
// jitter seed cannot be read. `rng` (the default source when null) orders the backoff's race.
Task<NimbetResult<>> settings_save_task(std::shared_ptr<Nimbet> core,
                                                          std::shared_ptr<Random> rng = nullptr);

}  // namespace nimbet
