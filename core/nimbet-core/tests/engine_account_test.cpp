#include <gtest/gtest.h>

#include "api/read.hpp"
#include "engine_fixture.hpp"
#include "nimbet/account.hpp"
#include "store_test_support.hpp"

namespace nimbet {
namespace {

using engine_test::Counter;
using engine_test::Engine;
using engine_test::problem_json;
using engine_test::test_config;
using engine_test::url;

std::string account_json(std::string_view plan_kind = "active", std::string_view action_kind = "manage",
                         std::string_view action_label = "Manage") {
  return std::format(
      R"({{"created_at":"2020-01-02T03:04:05.5Z","email":"a@b.c","locale":"en","plan":{{)"
      R"("access_through":"2030-01-01T00:00:00Z","action":{{"kind":"{}","label":"{}"}},"kind":"{}",)"
      R"("name":"Pro","renews":true,"status_label":"Active","store":"web","tier":"pro"}},"username":"ann"}})",
      action_kind, action_label, plan_kind);
}


NimbetResult<CachedAccount> refresh(Engine& e) { return e.loop.run_task(account_refresh(e.core)).value(); }
NimbetResult<CachedAccount> cached(Engine& e) { return e.loop.run_task(account(e.core)).value(); }

TEST(AccountFetch, ConvertsTheAnswer) {
  Engine e(test_config("fr"));
  e.http->push_json(200, account_json());
  auto a = refresh(e);
  ASSERT_TRUE(a) << to_string(a.error());
  EXPECT_EQ(e.http->request(0).url, url("/account"));
  EXPECT_EQ(e.http->request(0).headers, (HeaderList{{"accept", "application/json"},
                                                    {"accept-language", "fr"},
                                                    {"authorization", "Bearer tok"}}));
  EXPECT_EQ(a->username, "ann");
  EXPECT_EQ(a->email, "a@b.c");
  EXPECT_EQ(a->created_at, (TimePoint{1577934245, 500000000}));
  EXPECT_EQ(a->locale, "en");
  EXPECT_EQ(a->plan.kind, PlanKind::active);
  EXPECT_EQ(a->plan.access_through, (TimePoint{1893456000, 0}));
  EXPECT_EQ(a->plan.action_kind, PlanActionKind::manage);
  EXPECT_EQ(a->plan.action_label, "Manage");
  EXPECT_TRUE(a->plan.renews);
  EXPECT_EQ(a->plan.store, "web");
  auto stored = e.store->load_account(3600, "fr").value();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->account, *a);
}

TEST(AccountFetch, PlanKindsAreParsedExactly) {
  struct Case {
    std::string plan, action;
    PlanKind kind;
    PlanActionKind action_kind;
  };
  const Case cases[] = {
      {"grandfather", "checkout", PlanKind::grandfather, PlanActionKind::checkout},
      {"trialing", "none", PlanKind::trialing, PlanActionKind::none},
      {"Active", "Checkout", PlanKind::unknown, PlanActionKind::unknown},
      {"paused", "upgrade", PlanKind::unknown, PlanActionKind::unknown},
      {"unknown", "unknown", PlanKind::unknown, PlanActionKind::unknown},
  };
  for (const auto& c : cases) {
    auto info = api::read_json<api::AccountInfo>(std::string_view(account_json(c.plan, c.action)));
    ASSERT_TRUE(info);
    CachedAccount a = cached_account_from_info(*info);
    EXPECT_EQ(a.plan.kind, c.kind) << c.plan;
    EXPECT_EQ(a.plan.action_kind, c.action_kind) << c.action;
  }
}

TEST(AccountFetch, ListenersHearOnlyOfChanges) {
  Engine e;
  Counter changes;
  auto sub = e.core->subscribe_account(changes.listener());
  e.http->push_json(200, account_json());
  e.http->push_json(200, account_json());
  e.http->push_json(200, account_json("active", "manage", "Manage plan"));
  ASSERT_TRUE(refresh(e));
  EXPECT_EQ(changes.count(), 1);  // no row before
  ASSERT_TRUE(refresh(e));
  EXPECT_EQ(changes.count(), 1);  // identical answer
  auto a = refresh(e);
  ASSERT_TRUE(a);
  EXPECT_EQ(changes.count(), 2);  // only the action label differs
  EXPECT_EQ(e.store->load_account(3600, "").value()->account.plan.action_label, "Manage plan");
}

TEST(AccountFetch, RefusedTokenLeavesTheCache) {
  Engine e;
  e.http->push_json(200, account_json());
  ASSERT_TRUE(refresh(e));
  e.http->push_json(401, problem_json("invalid_token", "x", 401));
  auto r = refresh(e);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, NimbetError::Kind::InvalidToken);
  EXPECT_EQ(e.credentials->rejections, (std::vector<AuthFailure>{AuthFailure::Unauthorized}));
  auto row = e.store->load_account(3600, "").value();
  ASSERT_TRUE(row);  // a refused bearer keeps the cached account
  EXPECT_EQ(row->account.username, "ann");

  // Without a token the fresh row still answers.
  EXPECT_EQ(cached(e).value().username, "ann");
  EXPECT_EQ(e.http->requests().size(), 2u);
}

TEST(AccountCache, FreshStaleAndOtherLocale) {
  store_test::TempDir dir;
  std::string path = dir.file("store.sqlite");
  auto store = Store::open_file(path).value();
  {
    Engine e(test_config("de"), store);
    e.http->push_json(200, account_json());
    ASSERT_TRUE(cached(e));  // no row yet: fetched
    ASSERT_TRUE(cached(e));  // fresh: no request
    EXPECT_EQ(e.http->requests().size(), 1u);

    store_test::RawDb(path).exec("UPDATE account SET fetched_at = fetched_at - 3601");
    e.http->push_json(200, account_json("free"));
    auto stale = cached(e);
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->plan.kind, PlanKind::free);
    EXPECT_EQ(e.http->requests().size(), 2u);

    // A stale row is not an answer when the service cannot be asked.
    store_test::RawDb(path).exec("UPDATE account SET fetched_at = fetched_at - 3601");
    e.http->push(std::unexpected(TransportError::timeout()));
    EXPECT_EQ(cached(e).error().kind, NimbetError::Kind::TransportFailure);
  }
  Engine other(test_config("it"), store);
  other.http->push_json(200, account_json());
  ASSERT_TRUE(cached(other));
  EXPECT_EQ(other.http->requests().size(), 1u);  // cached for another language
}

}  // namespace
}  // namespace nimbet
