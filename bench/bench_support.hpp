// What the benchmarks share: failing under the benchmark's name, milliseconds, medians, the local double.
#pragma once

#include <errno.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace nimbet::bench {

// Prints "bench-NAME: TEXT" (the executable's name) on standard error and ends the benchmark.
[[noreturn]] inline void fail(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
  std::exit(1);
}

inline double ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Starts the local double (nimbet::e2e::DoubleProcess, from tests/e2e/fixture) with ARGS, reached
// without any proxy and trusted through its own CA alone; fails the benchmark when it does not start.
template <class Double>
std::unique_ptr<Double> start_double(std::vector<std::string> args) {
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(v);
  }
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  auto started = Double::start({.args = std::move(args)});
  if (!started) fail(started.error());
  ::setenv("SSL_CERT_FILE", (*started)->ca_file().c_str(), 1);
  return std::move(*started);
}

}  // namespace nimbet::bench
