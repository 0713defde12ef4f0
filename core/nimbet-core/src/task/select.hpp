// `select` in two forms.
//
// `select(rng, tasks...)` runs owned awaitables together and returns the first result; the losers
// are destroyed. `select_ready(rng, sources)` waits over persistent sources that the caller keeps
// running between turns and returns the index of the first ready one. Each turn tests the branches
// in a freshly shuffled uniform random order.
#pragma once

#include <functional>
#include <optional>
#include <tuple>
#include <variant>
#include <vector>

#include "task/eager.hpp"
#include "task/random.hpp"

namespace nimbet {

namespace detail {
template <std::size_t I, class Tuple, class F>
void with_index(std::size_t i, Tuple& t, F&& f) {
  if constexpr (I < std::tuple_size_v<Tuple>) {
    if (i == I) {
      f(std::integral_constant<std::size_t, I>{}, std::get<I>(t));
    } else {
      with_index<I + 1>(i, t, std::forward<F>(f));
    }
  }
}
}  // namespace detail

// The result of `select`: the index of the branch that finished first and its value.
template <class... T>
using SelectResult = std::variant<ValueOf<T>...>;

template <class... T>
Task<SelectResult<T...>> select(Random& rng, Task<T>... tasks) {
  constexpr std::size_t n = sizeof...(T);
  std::tuple<Task<T>...> pending(std::move(tasks)...);
  std::tuple<std::optional<Eager<T>>...> started;
  std::optional<SelectResult<T...>> result;

  auto take_if_ready = [&](std::size_t i) {
    detail::with_index<0>(i, started, [&](auto idx, auto& e) {
      if (!result && e && e->ready()) result.emplace(std::in_place_index<decltype(idx)::value>, e->take());
    });
  };
  for (std::size_t i : shuffled_indices(rng, n)) {
    detail::with_index<0>(i, started, [&](auto idx, auto& e) {
      e.emplace(std::move(std::get<decltype(idx)::value>(pending)));
    });
    take_if_ready(i);
    if (result) co_return std::move(*result);  // the frame's end destroys the others
  }
  std::vector<const Waker*> wakers;
  std::apply([&](auto&... e) { (wakers.push_back(&e->waker()), ...); }, started);
  co_await wait_until_any(
      [&] {
        for (std::size_t i : shuffled_indices(rng, n)) {
          take_if_ready(i);
          if (result) return true;
        }
        return false;
      },
      wakers);
  co_return std::move(*result);
}

// A persistent source of `select_ready`: whether it has something to handle now, and the wakers
// that announce a change of that.
struct Source {
  std::function<bool()> ready;
  std::vector<const Waker*> wakers;
};

// Returns the index of the first ready source, testing them in a fresh shuffled order each turn.
inline Task<std::size_t> select_ready(Random& rng, const std::vector<Source>& sources) {
  std::vector<const Waker*> wakers;
  for (auto& s : sources) wakers.insert(wakers.end(), s.wakers.begin(), s.wakers.end());
  std::optional<std::size_t> chosen;
  co_await wait_until_any(
      [&] {
        for (std::size_t i : shuffled_indices(rng, sources.size())) {
          if (sources[i].ready()) {
            chosen = i;
            return true;
          }
        }
        return false;
      },
      wakers);
  co_return *chosen;
}

}  // namespace nimbet
