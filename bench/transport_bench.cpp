// 2,000 small HTTPS requests over one transport to the local server, 16 in flight, against
// `curl --parallel` doing the same, the two alternating over several rounds of the same run. Prints
// the median requests per second of each, the TLS handshakes the server saw per round, and the median
// of the rounds' ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "http_transport.hpp"
#include "local_peers.hpp"
#include "task/executor.hpp"
#include "task/task.hpp"

using namespace nimbet;
using namespace nimbet::transport;
using Clock = std::chrono::steady_clock;
using nimbet::bench::median;

namespace {

constexpr int kRequests = 2000;
constexpr int kInFlight = 16;
constexpr int kRounds = 7;

Task<void> worker(std::shared_ptr<RuntimeHttpTransport> t, std::string url, std::shared_ptr<int> next,
                  std::shared_ptr<int> failures, std::shared_ptr<int> done) {
  while (*next < kRequests) {
    ++*next;
    auto r = co_await t->execute(HttpRequest{HttpMethod::Get, url, {{"accept", "text/plain"}}, std::nullopt});
    if (!r || r->status != 200 || r->body != "ok") ++*failures;
  }
  ++*done;
}

// Runs one task to its end on `ex`.
template <class T>
void drive(ManualExecutor& ex, Task<T> task, const bool& finished) {
  auto h = spawn(ex, std::move(task));
  while (!finished) ex.wait_and_run_one(std::chrono::milliseconds(100));
}

long connections(RuntimeHttpTransport& stats, const std::string& url) {
  ManualExecutor ex;
  long out = -1;
  bool finished = false;
  auto task = [](RuntimeHttpTransport* t, std::string u, long* o, bool* f) -> Task<void> {
    auto r = co_await t->execute(HttpRequest{HttpMethod::Get, u, {}, std::nullopt});
    if (r && r->body.starts_with("connections=")) *o = std::stol(r->body.substr(12));
    *f = true;
  };
  drive(ex, task(&stats, url, &out, &finished), finished);
  return out;
}

struct Side {
  double seconds = 0;
  long handshakes = 0;
  int failures = 0;
};

// One round of ours: a new transport (so a new connection pool, as curl starts with), its creation
// left out of the time.
Side run_ours(RuntimeHttpTransport& stats, const std::string& stats_url, const std::string& small) {
  Side out;
  auto transport = RuntimeHttpTransport::create();
  if (!transport) {
    std::fprintf(stderr, "transport: %s\n", to_string(transport.error()).c_str());
    out.failures = kRequests;
    return out;
  }
  long before = connections(stats, stats_url);
  auto next = std::make_shared<int>(0);
  auto failures = std::make_shared<int>(0);
  auto done = std::make_shared<int>(0);
  ManualExecutor ex;
  std::vector<JoinHandle> workers;
  auto start = Clock::now();
  for (int i = 0; i < kInFlight; ++i)
    workers.push_back(spawn(ex, worker(*transport, small, next, failures, done)));
  while (*done < kInFlight) ex.wait_and_run_one(std::chrono::milliseconds(100));
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  out.handshakes = connections(stats, stats_url) - before;
  out.failures = *failures;
  return out;
}

// One round of `curl --parallel`, the same requests to the same server.
Side run_curl(RuntimeHttpTransport& stats, const std::string& stats_url, const std::string& small,
              const std::string& ca_file) {
  Side out;
  long before = connections(stats, stats_url);
  std::string cmd = "curl --silent --fail --http1.1 --parallel --parallel-max " + std::to_string(kInFlight) +
                    " --cacert '" + ca_file + "' '" + small + "?[1-" + std::to_string(kRequests) +
                    "]' > /dev/null";
  auto start = Clock::now();
  bool ok = testing::run(cmd);
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  out.handshakes = connections(stats, stats_url) - before;
  out.failures = ok ? 0 : kRequests;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // "bench-transport ours" runs only the transport's rounds, for a profiler.
  bool ours_only = false;
  if (argc > 1) {
    if (std::string(argv[1]) != "ours") {
      std::printf("usage: bench-transport [ours]\n");
      return 2;
    }
    ours_only = true;
  }
  auto peers = testing::LocalPeers::start();
  if (!peers) {
    std::fprintf(stderr, "transport: the local peers did not start\n");
    return 1;
  }
  std::string empty = peers->dir().file("empty");
  testing::run("mkdir -p '" + empty + "'");
  ::setenv("SSL_CERT_FILE", peers->ca_file().c_str(), 1);
  ::setenv("SSL_CERT_DIR", empty.c_str(), 1);
  std::string small = peers->url("https", "/small");
  std::string stats_url = peers->url("https", "/stats");

  auto stats = RuntimeHttpTransport::create();
  if (!stats) {
    std::fprintf(stderr, "transport: %s\n", to_string(stats.error()).c_str());
    return 1;
  }

  // Rounds alternate the two sides, each going first in every other round, so that a change of load
  // during the run favours neither; the figures are medians over the rounds.
  std::vector<double> our_rates, curl_rates, ratios;
  long most_ours_handshakes = 0, most_curl_handshakes = 0;
  // Rounds in which curl opened many more connections than it runs requests at once (seen on a
  // loaded machine): its rate there pays for the extra handshakes.
  int curl_reconnected = 0;
  int failures = 0;
  bool curl_ok = true;
  for (int round = 0; round < kRounds; ++round) {
    Side ours, theirs;
    if (ours_only) {
      ours = run_ours(**stats, stats_url, small);
    } else if (round % 2 == 0) {
      ours = run_ours(**stats, stats_url, small);
      theirs = run_curl(**stats, stats_url, small, peers->ca_file());
    } else {
      theirs = run_curl(**stats, stats_url, small, peers->ca_file());
      ours = run_ours(**stats, stats_url, small);
    }
    failures += ours.failures;
    most_ours_handshakes = std::max(most_ours_handshakes, ours.handshakes);
    our_rates.push_back(kRequests / ours.seconds);
    if (ours_only) continue;
    curl_ok = curl_ok && theirs.failures == 0;
    most_curl_handshakes = std::max(most_curl_handshakes, theirs.handshakes);
    if (theirs.handshakes > 2 * kInFlight) ++curl_reconnected;
    curl_rates.push_back(kRequests / theirs.seconds);
    ratios.push_back(our_rates.back() / curl_rates.back());
  }

  std::printf("transport: %d rounds of %d requests, %d in flight, %d failed, median %.0f requests/s, "
              "at most %ld TLS handshakes a round\n",
              kRounds, kRequests, kInFlight, failures, median(our_rates), most_ours_handshakes);
  if (ours_only) return failures == 0 ? 0 : 1;
  std::printf("curl --parallel: %d rounds of %d requests%s, median %.0f requests/s, "
              "at most %ld TLS handshakes a round\n",
              kRounds, kRequests, curl_ok ? "" : " (curl failed)", median(curl_rates), most_curl_handshakes);
  if (curl_reconnected > 0) {
    std::printf("curl --parallel: more than %d TLS handshakes in %d of %d rounds, which slows it; "
                "the ratio reads high\n",
                2 * kInFlight, curl_reconnected, kRounds);
  }
  auto sorted = ratios;
  std::sort(sorted.begin(), sorted.end());
  std::printf("transport: ratio %.2f (goal 0.7), median of %d rounds; lowest %.2f, highest %.2f\n",
              median(ratios), kRounds, sorted.front(), sorted.back());
  return failures == 0 && curl_ok ? 0 : 1;
}
