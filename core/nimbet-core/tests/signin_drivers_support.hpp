// Shared pieces of the sign-in, registration and settings-save tests: answer bodies, a store with a
// chosen jitter seed, a timeline that steps the virtual clock from one due sleep to the next, and the
// doubles of the application's sign-in host and browser.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <format>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core_fixture.hpp"
#include "engine_fixture.hpp"
#include "nimbet/grant.hpp"
#include "session.hpp"
#include "store/store.hpp"
#include "store_test_support.hpp"
#include "fixed_random.hpp"

namespace nimbet::signin_drivers_test {

using engine_test::Engine;
using engine_test::problem_json;
using engine_test::url;
using testing::FirstRandom;

inline std::string destination_json(std::int64_t id = 9, bool paused = false, std::string_view quiet = "{}",
                                    std::string_view sounds = "{}", bool dnd = false) {
  return std::format(
      R"({{"confirmed":true,"dnd":{},"id":{},"min_priority":"very_low","paused":{},"quiet_hours":{},)"
      R"("sounds":{},"type":"linux"}})",
      dnd ? "true" : "false", id, paused ? "true" : "false", quiet, sounds);
}

inline HttpResult status_only(std::uint16_t status) { return testing::json_response(status, ""); }
inline HttpResult problem(std::string_view code, std::uint16_t status = 400, HeaderList extra = {}) {
  return testing::json_response(status, problem_json(code, "d", status), std::move(extra));
}
inline HttpResult ok_json(std::string body) { return testing::json_response(200, std::move(body)); }
inline HttpResult transport_down() { return std::unexpected(TransportError::connect("unreachable")); }

inline std::optional<std::string> header(const HttpRequest& r, std::string_view name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return v;
  }
  return std::nullopt;
}

// A file store (in its own temporary folder) whose jitter seed is `seed`.
struct SeededStore {
  store_test::TempDir dir;
  std::shared_ptr<Store> store;
  explicit SeededStore(std::int64_t seed) {
    store = Store::open_file(dir.file("store.sqlite")).value();
    store_test::RawDb raw(dir.file("store.sqlite"));
    raw.exec(std::format("UPDATE sync_meta SET jitter_seed = {}", seed));
  }
};

// Steps the virtual clock from one due sleep to the next and notes the time of every request sent.
struct Timeline {
  explicit Timeline(Engine& engine) : e(engine) {}
  Engine& e;
  std::vector<std::uint64_t> sent;  // virtual time of each request, in order

  // Runs until nothing is due before `until` (or the task in `done` finished, when given).
  void run_until(std::uint64_t until, const std::function<bool()>& done = {}) {
    for (;;) {
      e.loop.run();
      note();
      if (done && done()) return;
      auto due = e.loop.timer->due_times();
      if (due.empty() || due.front() > until) {
        if (e.loop.timer->now() < until) e.loop.advance(until - e.loop.timer->now());
        e.loop.run();
        note();
        return;
      }
      e.loop.advance(due.front() - e.loop.timer->now());
    }
  }
  void note() {
    while (sent.size() < e.http->requests().size()) sent.push_back(e.loop.timer->now());
  }
};

// The browser seam: answers every open with `result` and notes the addresses.
struct FakeBrowser final : UriOpener {
  std::expected<void, std::string> result;
  std::vector<std::string> opened;
  Task<std::expected<void, std::string>> open_uri(std::string address) override {
    opened.push_back(std::move(address));
    co_return result;
  }
};

// The application's side of a sign-in attempt over a real session, as its session handle behaves: a
// cancelled attempt's failure is dropped, its success changes nothing and reports the cancel.
struct FakeHost final : SignInHost {
  std::shared_ptr<Session> session = Session::create();
  std::vector<std::string> warnings;
  std::vector<SessionState> shown;
  int cleanups = 0;
  std::function<void()> on_cleanup;

  void warn(std::string text) override { warnings.push_back(std::move(text)); }
  void code_issued(const SignInAttempt& a, std::string user_code, std::string uri) override {
    shown.push_back(session->code_issued(a.generation, std::move(user_code), std::move(uri)));
  }
  bool signed_in(const SignInAttempt& a) override {
    if (a.cancelled->load()) return true;
    shown.push_back(session->signed_in());
    return false;
  }
  void sign_in_failed(const SignInAttempt& a, const NimbetError& error) override {
    if (a.cancelled->load()) return;
    shown.push_back(session->sign_in_failed(a.generation, error));
  }
  void spawn_abandon_cleanup() override {
    ++cleanups;
    if (on_cleanup) on_cleanup();
  }

  // Moves a signed-out session into a new attempt, as the log-in action does.
  SignInAttempt begin() {
    (void)session->credentials_loaded(RestoreOutcome::Missing);
    SignInAttempt a;
    a.generation = session->begin_sign_in().value();
    return a;
  }
};

}  // namespace nimbet::signin_drivers_test
