// Helpers shared by the reader suites.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "api/read.hpp"

namespace nimbet::api::testing {

// "ok" when the body reads, else the error text.
template <class T>
std::string read_outcome(std::string_view body) {
  auto r = read_json<T>(body);
  return r ? std::string("ok") : r.error().message;
}

template <class T>
T read_ok(std::string_view body) {
  auto r = read_json<T>(body);
  EXPECT_TRUE(r.has_value()) << body << "\n  -> " << (r ? "" : r.error().message);
  return r ? std::move(*r) : T{};
}

struct ErrorCase {
  std::string_view body;
  std::string_view expected;  // "ok" or the whole error text
};

template <class T>
void expect_outcomes(std::initializer_list<ErrorCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(read_outcome<T>(c.body), c.expected) << c.body;
}

}  // namespace nimbet::api::testing
