// The "registration" driver: keeps this desktop registered as a delivery destination of the account
// and holds the destination's current record.
#pragma once

#include <expected>
#include <memory>

#include "error.hpp"
#include "task/random.hpp"
#include "task/task.hpp"

namespace nimbet {

class Nimbet;

// Sleeps until registration is marked dirty and needed, then sends POST /destinations/register with the
// device information and stores the answer: the registration record (unless the account was reset or
// the settings save rewrote the record meanwhile), the quiet window and the alert destination.
// Server errors, throttling and transport failures are retried with the backoff (a forced
// re-registration stays forced across them); after any other failure the driver waits until
// registration is marked dirty again. Ends only with StorageFailure when the jitter seed cannot be
// read. `rng` (the default source when null) orders the backoff's race.
Task<NimbetResult<>> registration_task(std::shared_ptr<Nimbet> core,
                                                         std::shared_ptr<Random> rng = nullptr);

}  // namespace nimbet
