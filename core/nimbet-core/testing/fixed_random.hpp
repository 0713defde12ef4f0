// Random sources with a fixed, repeatable outcome, for the tests of `select` and the drivers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "task/random.hpp"

namespace nimbet::testing {

// Always index 0: shuffles come out in one fixed order.
struct FirstRandom final : Random {
  std::uint64_t below(std::uint64_t) override { return 0; }
};

// Always the last index: shuffles come out in the other fixed order.
struct LastRandom final : Random {
  std::uint64_t below(std::uint64_t n) override { return n - 1; }
};

// The given choices in turn, repeated, each taken modulo the range; 0 when there are none.
struct ListRandom final : Random {
  explicit ListRandom(std::vector<std::uint64_t> list = {}) : choices(std::move(list)) {}
  std::uint64_t below(std::uint64_t n) override {
    if (choices.empty()) return 0;
    return choices[next++ % choices.size()] % n;
  }
  std::vector<std::uint64_t> choices;
  std::size_t next = 0;
};

}  // namespace nimbet::testing
