// One initial sync of 30,000 notifications (pages of 300) from the local double into an empty file
// store, against the transport alone fetching the same pages without decoding or storing them.
// Prints `sync: ratio R (goal 0.5)` last, R = transport-only time / full sync time.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <format>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "credentials.hpp"
#include "fixed_credentials.hpp"
#include "fixture/double_process.hpp"
#include "http_transport.hpp"
#include "nimbet.hpp"
#include "nimbet/sync.hpp"
#include "runtime_timer.hpp"
#include "runtime_ws.hpp"
#include "store/store.hpp"
#include "task/executor.hpp"
#include "task/task.hpp"

using nimbet::bench::FixedCredentials;
using nimbet::bench::fail;
using nimbet::bench::ms;
using nimbet::bench::start_double;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nimbet::e2e::DoubleProcess;

// Times a complete sync into a new file store, then replays the page requests that sync made
// through the same HTTP transport and times that alone. main loads the double with notifications,
// then in each round full_sync runs the sync, checks what was stored and rebuilds its requests
// from the double's log, and fetch_all sends them again. The replay therefore has to follow the
// sync of its round. The coroutines of both sides are driven by run on one ManualExecutor.
constexpr int kNotifications = 30000;
// Passed to the double as its page size and used again to check the number of requests, so both
// agree.
constexpr int kPageSize = 300;
constexpr int kRounds = 3;

// Runs one task on the executor to its end; fails the benchmark after two minutes.
template <class T>
T run(nimbet::ManualExecutor& executor, nimbet::Task<T> task) {
  // The callback shares ownership of the slot, so it stays valid for as long as the callback
  // exists.
  auto out = std::make_shared<std::optional<T>>();
  nimbet::JoinHandle handle =
      nimbet::spawn_then(executor, std::move(task), [out](T v) { out->emplace(std::move(v)); });
  const auto deadline = Clock::now() + 120s;
  while (!out->has_value()) {
    if (Clock::now() >= deadline) fail("a task did not finish in two minutes");
    // The short wait brings the loop back to the deadline check even when no work arrives.
    executor.wait_and_run_one(50ms);
  }
  return std::move(**out);
}

struct Platform {
  std::shared_ptr<nimbet::HttpTransport> http;
  std::shared_ptr<nimbet::Timer> timer;
  std::shared_ptr<nimbet::WsConnector> ws;
};

struct FullSync {
  Clock::duration time{};
  std::vector<nimbet::HttpRequest> pages;  // the page requests as the double received them
};

FullSync full_sync(nimbet::ManualExecutor& executor, DoubleProcess& svc, const Platform& p,
                   const std::string& token, const std::filesystem::path& dir) {
  // Clears what an earlier run may have left, so the sync starts without a stored position or
  // rows.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto opened = nimbet::Store::open((dir / "store.sqlite").string());
  if (!std::holds_alternative<nimbet::StoreOpenOutcome::Opened>(opened.value)) {
    fail("the file store did not open");
  }
  auto store = opened.store();
  auto logged = svc.requests();
  if (!logged) fail(logged.error());
  // The log length before the sync is the offset for reading it later, which keeps the seeding,
  // earlier rounds and their replays out of this round's pages.
  const auto since = static_cast<std::int64_t>(logged->size());

  FullSync out;
  {
    auto core = nimbet::Nimbet::create(nimbet::Config{svc.base_url(), "2", std::nullopt, false}, p.http,
                                       std::make_shared<FixedCredentials>(token), store, p.timer, p.ws);
    // The clock starts after the store is open and the core is built, so the time covers the sync
    // pass alone.
    const auto start = Clock::now();
    auto result = run(executor, nimbet::sync_pass(core));
    out.time = Clock::now() - start;
    if (!result) fail(std::format("the sync failed: {}", to_string(result.error())));
    // The executor is shared with the replay and later rounds, so leftover tasks are cancelled
    // before they can run in someone else's time.
    executor.cancel_all();
  }
  auto stored = store->unread_count();
  // The count must be exactly 30,000, which shows that the pages were really stored; a failed
  // query is reported as -1.
  if (!stored || *stored != kNotifications) {
    fail(std::format("the store holds {} notifications", stored.value_or(-1)));
  }
  // The core went with the block above, and this drops the local reference to the store before its
  // files are deleted.
  store.reset();
  std::filesystem::remove_all(dir);

  auto requests = svc.requests(since);
  if (!requests) fail(requests.error());
  for (const auto& r : *requests) {
    // Other requests in the log are not sync pages and would distort the replay.
    if (r.method != "GET" || r.path != "/2/sync") continue;
    nimbet::HttpRequest page{nimbet::HttpMethod::Get, svc.base_url() + r.target, {}, std::nullopt};
    for (const auto& [name, value] : r.headers) {
      // Host is left out because the transport derives it from the URL; the other headers are
      // repeated as received.
      if (name != "Host" && name != "host") page.headers.emplace_back(name, value);
    }
    out.pages.push_back(std::move(page));
  }
  // 30,000 / 300 = 100 pages, so one request too many or too few fails the run.
  if (out.pages.size() != kNotifications / kPageSize)
    fail(std::format("the sync asked for {} pages", out.pages.size()));
  return out;
}

// Fetches one page after another, the next starting when the previous answer is in, and stops at
// the first error or status other than 200. It takes the pages by value, so the coroutine owns
// them while it is suspended. Bodies are counted but not decoded.
nimbet::Task<std::expected<std::size_t, std::string>> fetch_all(std::shared_ptr<nimbet::HttpTransport> http,
                                                                 std::vector<nimbet::HttpRequest> pages) {
  std::size_t bytes = 0;
  for (auto& page : pages) {
    auto r = co_await http->execute(std::move(page));
    if (!r) co_return std::unexpected(to_string(r.error()));
    if (r->status != 200) co_return std::unexpected(std::format("status {}", r->status));
    bytes += r->body.size();
  }
  co_return bytes;
}

}  // namespace

int main() {
  const auto double_process = start_double<DoubleProcess>({"--page-size", std::to_string(kPageSize)});
  DoubleProcess& svc = *double_process;

  // The inner loop adds a full 1,000 each time, so kNotifications must stay a multiple of 1,000;
  // here that makes 30 batches.
  for (int first = 1; first <= kNotifications; first += 1000) {
    std::vector<nimbet::e2e::NotificationSpec> specs;
    for (int id = first; id < first + 1000; ++id) {
      static constexpr const char* priorities[] = {"very_low", "moderate", "normal", "high", "emergency"};
      // Id 7, for example, gives App 0 with normal priority, no description since it is odd, and
      // no url since 7 % 3 is 1.
      specs.push_back({.application = std::format("App {}", id % 7),
                       .event = std::format("Event number {} happened", id),
                       .priority = priorities[id % 5],
                       .description = id % 2 == 0 ? std::optional(std::format("Details of {}", id))
                                                  : std::nullopt,
                       .url = id % 3 == 0 ? std::optional(std::format("https://example.test/{}", id))
                                          : std::nullopt,
                       .alert = false});
    }
    if (auto r = svc.push_notifications(specs); !r) fail(r.error());
  }
  auto token = svc.issue_token();
  if (!token) fail(token.error());

  Platform platform;
  auto http = nimbet::transport::RuntimeHttpTransport::create();
  if (!http) fail(to_string(http.error()));
  auto timer = nimbet::transport::RuntimeTimer::create();
  if (!timer) fail(to_string(timer.error()));
  auto ws = nimbet::transport::RuntimeWsConnector::create();
  if (!ws) fail(to_string(ws.error()));
  platform = {*http, *timer, *ws};

  nimbet::ManualExecutor executor;
  // The process id keeps two benchmarks running at once out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / std::format("nimbet-bench-sync-{}", ::getpid());
  std::optional<Clock::duration> best_full, best_transport;
  std::size_t bytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Returns with the store already deleted, so no database work overlaps the replay.
    FullSync full = full_sync(executor, svc, platform, *token, dir);
    const auto start = Clock::now();
    auto fetched = run(executor, fetch_all(platform.http, full.pages));
    const auto transport = Clock::now() - start;
    if (!fetched) fail(std::format("a page fetch failed: {}", fetched.error()));
    bytes = *fetched;
    std::printf("round %d: full sync %.1f ms, transport only %.1f ms\n", round + 1, ms(full.time),
                ms(transport));
    // In the first round value_or supplies the round's own time, so the minimum starts there.
    best_full = std::min(best_full.value_or(full.time), full.time);
    best_transport = std::min(best_transport.value_or(transport), transport);
  }
  std::printf("%d notifications in %d pages of %d, %zu bytes\n", kNotifications, kNotifications / kPageSize,
              kPageSize, bytes);
  std::printf("best full sync %.1f ms, best transport only %.1f ms\n", ms(*best_full), ms(*best_transport));
  // The two best times may come from different rounds; 200 ms of transport against a 400 ms sync
  // prints 0.50.
  std::printf("sync: ratio %.2f (goal 0.5)\n", ms(*best_transport) / ms(*best_full));
  return 0;
}
