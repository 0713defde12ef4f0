// The retry wait shared by the core's long-running drivers: a base delay that starts at 500 ms and
// doubles up to 30000 ms, spread by the install's jitter and cut short when the driver is nudged.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include "dirty_flag.hpp"
#include "error.hpp"
#include "task/random.hpp"
#include "task/task.hpp"
#include "timer.hpp"

namespace nimbet {

class Store;

inline constexpr std::uint64_t backoff_start_ms = 500;
inline constexpr std::uint64_t backoff_cap_ms = 30000;

struct Backoff {
  std::uint64_t delay_ms = backoff_start_ms;
  std::uint64_t jitter_ppm = 0;  // 0 to 1,000,000, fixed for the life of the driver
};

// The store's jitter seed, its 64 bits taken as unsigned, modulo 1,000,001.
inline std::uint64_t jitter_ppm_from_seed(std::int64_t seed) {
  return static_cast<std::uint64_t>(seed) % 1000001u;
}

// A driver's backoff at its start: 500 ms, and the jitter of the store's seed, which a driver reads once.
// An unreadable seed is StorageFailure.
NimbetResult<Backoff> start_backoff(Store& store);

// What every retrying driver starts with: the random source it was given (the default source when
// none) and its backoff from the store's jitter seed. The driver's frame holds the given source.
struct DriverStart {
  Random& rng;
  Backoff backoff;
};

NimbetResult<DriverStart> start_driver(Store& store, const std::shared_ptr<Random>& rng);

// delay × jitter / 1,000,000 + delay / 2, truncating; between half and one and a half the delay.
inline std::uint64_t backoff_wait_ms(const Backoff& b) {
  return b.delay_ms * b.jitter_ppm / 1000000u + b.delay_ms / 2;
}

// Clears the wake flag, then waits for the jittered delay or a nudge (the flag found set after
// registering with its waker), whichever is seen first; when both are ready `rng` decides. A nudge
// sets the delay back to 500 ms, an elapsed wait doubles it up to 30000 ms. The timer, flag, state
// and random source must outlive the wait.
Task<void> backoff_wait(Timer& timer, DirtyFlag& wake, Backoff& backoff, Random& rng);

}  // namespace nimbet
