// The random source of `select`, injectable so that tests are deterministic.
#pragma once

#include <cstdint>
#include <numeric>
#include <random>
#include <span>
#include <vector>

namespace nimbet {

class Random {
 public:
  virtual ~Random() = default;
  // A uniform number in [0, n); n > 0.
  virtual std::uint64_t below(std::uint64_t n) = 0;
};

class SystemRandom final : public Random {
 public:
  SystemRandom() : engine_(std::random_device{}()) {}
  std::uint64_t below(std::uint64_t n) override {
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(engine_);
  }

 private:
  std::mt19937_64 engine_;
};

// A process-wide source for callers that do not inject one. Only for the core's thread.
inline Random& default_random() {
  static thread_local SystemRandom r;
  return r;
}

// A uniform Fisher-Yates shuffle of 0..n-1.
inline std::vector<std::size_t> shuffled_indices(Random& rng, std::size_t n) {
  std::vector<std::size_t> v(n);
  std::iota(v.begin(), v.end(), std::size_t{0});
  for (std::size_t i = n; i > 1; --i) {
    std::size_t j = static_cast<std::size_t>(rng.below(i));
    std::swap(v[i - 1], v[j]);
  }
  return v;
}

}  // namespace nimbet
