// 2,000 small HTTPS requests over one transport to the local server, 16 in flight, against
// `curl --parallel` doing the same in the same run. Prints requests per second, the TLS handshakes
// the server saw, and the ratio of the two rates.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "http_transport.hpp"
#include "local_peers.hpp"
#include "task/executor.hpp"
#include "task/task.hpp"

using namespace nimbet;
using namespace nimbet::transport;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRequests = 2000;
constexpr int kInFlight = 16;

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

}  // namespace

int main() {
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

  auto transport = RuntimeHttpTransport::create();
  auto stats = RuntimeHttpTransport::create();
  if (!transport || !stats) {
    std::fprintf(stderr, "transport: %s\n", to_string(transport ? stats.error() : transport.error()).c_str());
    return 1;
  }

  // The transport.
  long before = connections(**stats, stats_url);
  auto next = std::make_shared<int>(0);
  auto failures = std::make_shared<int>(0);
  auto done = std::make_shared<int>(0);
  ManualExecutor ex;
  std::vector<JoinHandle> workers;
  auto start = Clock::now();
  for (int i = 0; i < kInFlight; ++i)
    workers.push_back(spawn(ex, worker(*transport, small, next, failures, done)));
  while (*done < kInFlight) ex.wait_and_run_one(std::chrono::milliseconds(100));
  double ours = std::chrono::duration<double>(Clock::now() - start).count();
  long ours_handshakes = connections(**stats, stats_url) - before;

  // curl --parallel, the same requests to the same server.
  before = connections(**stats, stats_url);
  std::string cmd = "curl --silent --fail --http1.1 --parallel --parallel-max " + std::to_string(kInFlight) +
                    " --cacert '" + peers->ca_file() + "' '" + small + "?[1-" + std::to_string(kRequests) +
                    "]' > /dev/null";
  start = Clock::now();
  bool curl_ok = testing::run(cmd);
  double theirs = std::chrono::duration<double>(Clock::now() - start).count();
  long curl_handshakes = connections(**stats, stats_url) - before;

  double our_rate = kRequests / ours;
  double curl_rate = kRequests / theirs;
  std::printf("transport: %d requests, %d in flight, %d failed, %.0f requests/s, %ld TLS handshakes\n",
              kRequests, kInFlight, *failures, our_rate, ours_handshakes);
  std::printf("curl --parallel: %d requests%s, %.0f requests/s, %ld TLS handshakes\n", kRequests,
              curl_ok ? "" : " (curl failed)", curl_rate, curl_handshakes);
  std::printf("transport: ratio %.2f (goal 0.7)\n", our_rate / curl_rate);
  return *failures == 0 && curl_ok ? 0 : 1;
}
