/*
 * Supplies the drivers' retry wait: the store's seed fixes the jitter at start, and each wait
 * reads the delay, then rewrites it for the next.
 */
#include "nimbet/backoff.hpp"

#include <algorithm>

#include "store/store.hpp"
#include "task/eager.hpp"
#include "task/select.hpp"

namespace nimbet {

NimbetResult<Backoff> start_backoff(Store& store) {
  auto seed = store.jitter_seed();
  if (!seed) return std::unexpected(NimbetError::from_store_error(seed.error()));
  return Backoff{backoff_start_ms, jitter_ppm_from_seed(*seed)};
}

NimbetResult<DriverStart> start_driver(Store& store, const std::shared_ptr<Random>& rng) {
  auto backoff = start_backoff(store);
  if (!backoff) return std::unexpected(std::move(backoff.error()));
  return DriverStart{rng ? *rng : default_random(), *backoff};
}

Task<void> backoff_wait(Timer& timer, DirtyFlag& wake, Backoff& backoff, Random& rng) {
  const std::uint64_t wait_ms = backoff_wait_ms(backoff);
  // A nudge left from before this wait would otherwise end it at once and reset the delay.
  wake.take();
  bool nudged = false;
  {
    Eager<void> sleep(timer.sleep(wait_ms));
    std::vector<Source> sources{
        Source{[&] { return sleep.ready(); }, {&sleep.waker()}},
        Source{[&] { return wake.take(); }, {&wake.waker()}},
    };
    // Index 1 is the wake source, so this test depends on the order of `sources`.
    nudged = co_await select_ready(rng, sources) == 1;
  }  // the sleep is dropped here when the nudge won
  // Uninterrupted waits step the delay 500, 1000, up to 16000, then 30000 instead of 32000.
  backoff.delay_ms = nudged ? backoff_start_ms : std::min(backoff.delay_ms * 2, backoff_cap_ms);
}

}  // namespace nimbet
