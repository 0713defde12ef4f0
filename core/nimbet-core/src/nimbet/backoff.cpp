#include "nimbet/backoff.hpp"

#include <algorithm>

#include "store/store.hpp"
#include "task/eager.hpp"
#include "task/select.hpp"

namespace nimbet {

std::expected<Backoff, NimbetError> start_backoff(Store& store) {
  auto seed = store.jitter_seed();
  if (!seed) return std::unexpected(NimbetError::from_store_error(seed.error()));
  return Backoff{kBackoffStartMs, jitter_ppm_from_seed(*seed)};
}

Task<void> backoff_wait(Timer& timer, std::atomic<bool>& wake_flag, const Waker& waker, Backoff& backoff,
                        Random& rng) {
  const std::uint64_t wait_ms = backoff_wait_ms(backoff);
  wake_flag.store(false, std::memory_order_release);
  bool nudged = false;
  {
    Eager<void> sleep(timer.sleep(wait_ms));
    std::vector<Source> sources{
        Source{[&] { return sleep.ready(); }, {&sleep.waker()}},
        Source{[&] { return wake_flag.exchange(false, std::memory_order_acq_rel); }, {&waker}},
    };
    nudged = co_await select_ready(rng, sources) == 1;
  }  // the sleep is dropped here when the nudge won
  backoff.delay_ms = nudged ? kBackoffStartMs : std::min(backoff.delay_ms * 2, kBackoffCapMs);
}

}  // namespace nimbet
