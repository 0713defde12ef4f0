// Shared set-up of the engine tests: a core object over the scripted HTTP transport, a manual
// credential store, the virtual timer and a real in-memory store, plus builders of answer bodies.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <format>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config.hpp"
#include "nimbet.hpp"
#include "nimbet_state.hpp"
#include "problem_body.hpp"
#include "recorders.hpp"
#include "registry.hpp"
#include "scripted_http.hpp"
#include "scripted_ws.hpp"
#include "store/store.hpp"
#include "test_loop.hpp"

namespace nimbet::engine_test {

using testing::problem_json;
using testing::RecordingHistory;

inline Config test_config(std::optional<std::string> locale = std::nullopt) {
  return Config{.base_url = "https://api.test", .api_version = "2", .locale = std::move(locale),
                .allow_plaintext = false};
}

inline std::string url(std::string_view path) { return std::format("https://api.test/2{}", path); }

struct Engine {
  testing::TestLoop loop;
  std::shared_ptr<testing::ScriptedHttp> http = std::make_shared<testing::ScriptedHttp>();
  std::shared_ptr<testing::ManualCredentialStore> credentials =
      std::make_shared<testing::ManualCredentialStore>();
  std::shared_ptr<Store> store;
  std::shared_ptr<Nimbet> core;

  explicit Engine(Config config = test_config(), std::shared_ptr<Store> s = nullptr) {
    store = s ? std::move(s) : Store::open_in_memory().value();
    credentials->load_answer = CredentialState::stored("tok");
    core = Nimbet::create(std::move(config), http, credentials, store, loop.timer,
                          std::make_shared<testing::ScriptedConnector>());
  }
  ~Engine() { loop.executor.cancel_all(); }

  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const auto& r : http->requests()) out.push_back(r.url);
    return out;
  }
  std::vector<std::int64_t> visible_ids() {
    std::vector<std::int64_t> out;
    auto rows = store->list(InboxFilter{}).value();
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  }
  bool syncing() const { return core->state().connection.get().syncing; }
};

// Counts the calls of a `Listener` registry.
struct Counter {
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  std::shared_ptr<Listener> listener() {
    auto c = calls;
    return make_listener([c] { ++*c; });
  }
  int count() const { return *calls; }
};

inline std::string notification_json(std::int64_t id, std::string_view application = "app") {
  return std::format(
      R"({{"application":"{}","date":"2024-05-01T10:00:00Z","event":"e{}","id":{},"priority":"high"}})",
      application, id, id);
}
inline std::string upsert(std::int64_t id) {
  return std::format(R"({{"entity":"notification","id":{},"notification":{},"op":"upsert"}})", id,
                     notification_json(id));
}
inline std::string remove(std::int64_t id) {
  return std::format(R"({{"entity":"notification","id":{},"op":"delete"}})", id);
}

// A sync page's JSON; `meta` is the notification member's JSON, empty for none.
inline std::string page(std::string_view cursor, std::string_view when, std::vector<std::string> ops = {},
                        std::string_view meta = "", bool reset = false) {
  std::string list;
  for (const auto& op : ops) list += (list.empty() ? "" : ",") + op;
  std::string notification = meta.empty() ? "" : std::format(R"("notification":{},)", meta);
  return std::format(R"({{"cursor":"{}","next_pull":{{"delay_ms":0,"when":"{}"}},{}"ops":[{}],"reset":{}}})",
                     cursor, when, notification, list, reset ? "true" : "false");
}

}  // namespace nimbet::engine_test
