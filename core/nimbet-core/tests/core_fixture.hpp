// A core object over the test doubles and a real in-memory store, with helpers to fill the store,
// count notifications and see whether a waker fired.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nimbet.hpp"
#include "nimbet_state.hpp"
#include "scripted_http.hpp"
#include "scripted_ws.hpp"
#include "store/store.hpp"
#include "task/waker.hpp"
#include "test_loop.hpp"

namespace nimbet::test {

inline std::shared_ptr<Store> memory_store() {
  auto store = Store::open_in_memory();
  EXPECT_TRUE(store.has_value());
  return *store;
}

inline NotificationRecord record(std::int64_t id, std::string application = "app",
                                 Priority priority = Priority::normal, TimePoint date = {1'700'000'000, 0}) {
  NotificationRecord r;
  r.id = id;
  r.date = date;
  r.application = std::move(application);
  r.event = "event " + std::to_string(id);
  r.priority = priority;
  return r;
}

// Applies one page that upserts the records (and optionally moves the read watermark).
inline void put(Store& store, std::vector<NotificationRecord> records, std::optional<std::int64_t> read = {}) {
  std::vector<StoreOp> ops;
  for (auto& r : records) {
    std::int64_t id = r.id;
    ops.push_back(StoreOp{.notification = std::move(r), .entity = "notification", .op = "upsert", .id = id});
  }
  StoreSyncMeta meta;
  meta.read_watermark = read;
  ASSERT_TRUE(store.apply_sync_page(ops, "cursor", meta).has_value());
}

inline void remove(Store& store, std::int64_t id) {
  const StoreOp remove{.entity = "notification", .op = "delete", .id = id};
  ASSERT_TRUE(store.apply_sync_page({remove}, "cursor", {}).has_value());
}

// Counts `changed` calls; optionally runs a probe on each.
struct Counter {
  int calls = 0;
  std::function<void()> probe;
  std::shared_ptr<Listener> listener = make_listener([this] {
    ++calls;
    if (probe) probe();
  });
  Counter() = default;
  Counter(const Counter&) = delete;
  Counter& operator=(const Counter&) = delete;
};

// A task waiting for the next wake of a waker; `fired()` after the loop ran tells whether it came.
struct WakeProbe {
  std::shared_ptr<bool> woken = std::make_shared<bool>(false);
  JoinHandle handle;
  WakeProbe(testing::TestLoop& loop, const Waker& waker) {
    handle = loop.spawn([](const Waker* w, std::shared_ptr<bool> out) -> Task<void> {
      co_await wait_for_wake(*w);
      *out = true;
    }(&waker, woken));
    loop.run();
  }
  ~WakeProbe() { handle.cancel(); }
  bool fired() const { return *woken; }
};

struct CoreFixture {
  testing::TestLoop loop;
  std::shared_ptr<testing::ScriptedHttp> http = std::make_shared<testing::ScriptedHttp>();
  std::shared_ptr<testing::ManualCredentialStore> credentials = std::make_shared<testing::ManualCredentialStore>();
  std::shared_ptr<testing::ScriptedConnector> connector = std::make_shared<testing::ScriptedConnector>();
  std::shared_ptr<Store> store = memory_store();
  std::shared_ptr<Nimbet> core = Nimbet::create(Config::default_config(), http, credentials, store, loop.timer,
                                                connector);
};

inline RegisteredDestination destination(std::string device_id = "dev", std::int64_t id = 9) {
  RegisteredDestination r;
  r.device_id = std::move(device_id);
  r.name = "host";
  r.app_type = AppType::linux;
  r.settings.id = id;
  return r;
}

inline void register_destination(Nimbet& core, RegisteredDestination r) {
  core.state().registration.with([&](std::optional<RegisteredDestination>& slot) { slot = std::move(r); });
}

}  // namespace nimbet::test
