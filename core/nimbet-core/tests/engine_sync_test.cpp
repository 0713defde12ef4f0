/*
 * Tests the pass that pulls notification pages from the service into the local store, using
 * scripted answers and a hand-driven loop. A pass sends the stored cursor, applies the page, keeps
 * the new cursor and repeats while the service asks for it. The tests cover rejected cursors,
 * refused tokens, overlapping calls, account resets and passes destroyed halfway, checking after
 * each the store, the requests made and the running guard. The last tests call the planner that
 * decides these steps, and the page conversion, directly and without an engine.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "api/read.hpp"
#include "engine_fixture.hpp"
#include "nimbet/history.hpp"
#include "nimbet/sync.hpp"

namespace nimbet {
namespace {

using engine_test::Counter;
using engine_test::Engine;
using engine_test::page;
using engine_test::problem_json;
using engine_test::RecordingHistory;
using engine_test::upsert;
using engine_test::url;
using W = api::NextPullWhen;
using K = NimbetError::Kind;


// Runs one pass to its end. If it is still suspended, the failed expectation is recorded and an
// error is returned, so the caller never reads an empty optional.
NimbetResult<SyncOutcome> run_pass(Engine& e) {
  auto r = e.loop.run_task(sync_pass(e.core));
  EXPECT_TRUE(r.has_value()) << "the pass did not finish";
  return r ? std::move(*r) : NimbetResult<SyncOutcome>(std::unexpected(NimbetError{}));
}

// Stores row 1 and the cursor "old" through a first pass.
void seed(Engine& e) {
  e.http->push_json(200, page("old", "routinely", {upsert(1)}));
  // A failed ASSERT returns from this helper only; the calling test carries on.
  ASSERT_TRUE(run_pass(e));
}

TEST(SyncPass, PullsPagesFromTheStoredCursorWhileTheServiceSaysImmediately) {
  Engine e;
  e.http->push_json(200, page("a b/c", "immediately", {upsert(1), upsert(2)}));
  // The watermark of 3 marks every row up to 3 as read, which is why the unread count is 0
  // although no row was marked singly.
  e.http->push_json(200, page("c2", "routinely", {upsert(3)}, R"({"min_id":2,"read_watermark":3})"));
  auto r = run_pass(e);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, W::routinely);
  // The cursor is percent-encoded in the query: "a b/c" becomes "a%20b%2Fc". Without a stored
  // cursor the query is missing altogether.
  EXPECT_EQ(e.urls(), (std::vector<std::string>{url("/sync"), url("/sync?cursor=a%20b%2Fc")}));
  EXPECT_EQ(e.http->request(0).method, HttpMethod::Get);
  EXPECT_EQ(e.http->request(0).headers,
            (HeaderList{{"accept", "application/json"}, {"authorization", "Bearer tok"}}));
  EXPECT_EQ(e.visible_ids(), (std::vector<std::int64_t>{3, 2}));  // min_id 2 dropped row 1
  EXPECT_EQ(e.store->unread_count().value(), 0);
  EXPECT_EQ(e.store->cursor().value(), "c2");

  // The next pass starts where this one ended; an empty cursor still gets its query.
  e.http->push_json(200, page("", "withheld"));
  e.http->push_json(200, page("z", "routinely"));
  EXPECT_EQ(run_pass(e).value(), W::withheld);
  EXPECT_EQ(run_pass(e).value(), W::routinely);
  EXPECT_EQ(e.urls().at(2), url("/sync?cursor=c2"));
  EXPECT_EQ(e.urls().at(3), url("/sync?cursor="));
}

TEST(SyncPass, ResetPageWipesTheStoreAndStartsAgainWithoutCursor) {
  Engine e;
  seed(e);
  // The reset flag outweighs the rest of the page: row 5 and the cursor "x" are discarded, and the
  // next request carries no cursor.
  e.http->push_json(200, page("x", "immediately", {upsert(5)}, "", true));
  e.http->push_json(200, page("fresh", "routinely", {upsert(6)}));
  ASSERT_TRUE(run_pass(e));
  EXPECT_EQ(e.urls(), (std::vector<std::string>{url("/sync"), url("/sync?cursor=old"), url("/sync")}));
  EXPECT_EQ(e.visible_ids(), (std::vector<std::int64_t>{6}));  // the reset page's own ops are not applied
  EXPECT_EQ(e.store->cursor().value(), "fresh");
}

TEST(SyncPass, SingleFlightFoldsCallsIntoOneMoreCycle) {
  Engine e;
  Counter status;
  auto sub = e.core->subscribe_status(status.listener());
  e.http->push_hold();
  // The held answer keeps this pass running, so the three calls below find the guard taken.
  auto first = e.loop.start(sync_pass(e.core));
  e.loop.run();
  ASSERT_EQ(e.http->requests().size(), 1u);
  EXPECT_TRUE(e.syncing());
  // These calls return W::routinely without a request of their own. They only note that more is
  // wanted, and three of them cost one further cycle, not three.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run_pass(e).value(), W::routinely);  // at once
  EXPECT_EQ(e.http->requests().size(), 1u);

  // Must be queued before the release, because the extra cycle sends its request in the same run
  // of the loop.
  e.http->push_json(200, page("c2", "withheld"));
  e.http->release(0, testing::json_response(200, page("c1", "routinely", {upsert(1)})));
  e.loop.run();
  ASSERT_TRUE(*first);
  EXPECT_EQ(**first, W::withheld);  // the outcome of the last cycle
  EXPECT_EQ(e.urls(), (std::vector<std::string>{url("/sync"), url("/sync?cursor=c1")}));
  EXPECT_EQ(status.count(), 2);  // one start, one finish
  EXPECT_FALSE(e.syncing());
  EXPECT_EQ(e.core->state().sync_running.load(), 0);
}

// Only a well-formed 400 or 404 problem in reply to a request with a cursor counts as a rejected
// cursor and leads to a fresh start. Other answers end the pass and leave the stored rows alone.
TEST(SyncPass, RejectedCursor) {
  struct Case {
    const char* name;
    bool stored_cursor;
    std::uint16_t status;
    std::string body;
    std::optional<K> error;  // nullopt: the pass starts again from the beginning and succeeds
  };
  const Case cases[] = {
      {"problem with cursor", true, 400, problem_json("invalid_parameters"), std::nullopt},
      {"not found with cursor", true, 404, problem_json("not_found"), std::nullopt},
      {"lenient problem with cursor", true, 400, R"({"code":"invalid_parameters"})", K::InvalidParameters},
      {"html with cursor", true, 400, "<html/>", K::SerializationFailure},
      {"throttled with cursor", true, 429, problem_json("throttled"), K::Throttled},
      {"server error with cursor", true, 500, problem_json("server_error"), K::ServerError},
      {"problem without cursor", false, 400, problem_json("invalid_parameters"), K::InvalidParameters},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    if (c.stored_cursor) seed(e);
    std::size_t before = e.http->requests().size();
    e.http->push_json(c.status, c.body);
    // Stays unused in the failing rows, where the count of before + 1 proves that no second
    // request was made.
    e.http->push_json(200, page("new", "routinely", {upsert(2)}));
    auto r = run_pass(e);
    if (!c.error) {
      ASSERT_TRUE(r);
      EXPECT_EQ(e.urls().back(), url("/sync"));
      EXPECT_EQ(e.visible_ids(), (std::vector<std::int64_t>{2}));
      EXPECT_EQ(e.store->cursor().value(), "new");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, *c.error);
      EXPECT_EQ(e.http->requests().size(), before + 1);
      auto left = c.stored_cursor ? std::vector<std::int64_t>{1} : std::vector<std::int64_t>{};
      EXPECT_EQ(e.visible_ids(), left);
    }
  }
}

TEST(SyncPass, StopsAfterThreeHundredRequestsInACycle) {
  Engine e;
  // Queues one page more than the limit, so the pass stops because of its own count and not
  // because the script ran out. Pages p0 to p299 are taken in and p300 is never requested.
  for (int i = 0; i < 301; ++i) e.http->push_json(200, page(std::format("p{}", i), "immediately"));
  auto r = run_pass(e);
  ASSERT_FALSE(r);
  EXPECT_EQ(to_string(r.error()), "serialization failure: sync exceeded the maximum page count");
  EXPECT_EQ(e.http->requests().size(), 300u);
  EXPECT_EQ(e.store->cursor().value(), "p299");  // the pages taken in stay
  EXPECT_FALSE(e.syncing());
}

// The status 401 alone decides that the token is dropped. The body only determines the kind of
// error returned, even when it is not JSON or names another problem.
TEST(SyncPass, UnauthorizedRejectsTheBearerWhateverTheBody) {
  struct Case {
    std::string body;
    K kind;
  };
  const Case cases[] = {{problem_json("invalid_token", "gone", 401), K::InvalidToken},
                        {problem_json("not_found", "odd", 401), K::NotFound},
                        {"<html>401</html>", K::SerializationFailure}};
  for (const auto& c : cases) {
    Engine e;
    seed(e);
    e.http->push_json(401, c.body);
    auto r = run_pass(e);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(e.credentials->rejections, (std::vector<AuthFailure>{AuthFailure::Unauthorized}));
    // Exactly one account reset has happened, counted from the fresh engine's epoch of 0.
    EXPECT_EQ(e.core->state().session_epoch.load(), 1u);
    EXPECT_FALSE(e.core->state().bearer.is_set());
    EXPECT_TRUE(e.visible_ids().empty());  // the reset wiped the local copy
  }
}

// Two requests sent with the same token are both refused. The pass resets the account first, so
// the delete's later 401 must not be reported as a second rejection or raise the epoch again.
TEST(SyncPass, OneRejectionEvenWhenADeleteIsRefusedAfterwards) {
  Engine e;
  seed(e);
  auto history = std::make_shared<RecordingHistory>();
  e.core->state().history_listeners.register_listener(history);
  e.http->push_hold();
  auto del = e.loop.start(delete_notification(e.core, 1));
  e.loop.run();
  ASSERT_EQ(e.http->waiting(), 1u);

  e.http->push_json(401, problem_json("invalid_token", "x", 401));
  ASSERT_FALSE(run_pass(e));
  // Request 0 was the seeding pass and request 2 the failed one, so index 1 is the held delete.
  e.http->release(1, testing::json_response(401, problem_json("invalid_token", "x", 401)));
  e.loop.run();
  ASSERT_TRUE(*del);
  EXPECT_EQ((*del)->error().kind, K::InvalidToken);
  EXPECT_EQ(e.credentials->rejections.size(), 1u);
  EXPECT_EQ(e.core->state().session_epoch.load(), 1u);
  // The reset emptied the overlay; the delete's own marks are not undone.
  EXPECT_EQ(history->writes, (std::vector<std::pair<std::int64_t, bool>>{{1, true}}));
}

// The answer arrives for an account that no longer exists here. The pass still ends without an
// error, but drops the row, the cursor and the page's "withheld", returning W::routinely.
TEST(SyncPass, WritesNothingOnceTheAccountWasReset) {
  Engine e;
  e.http->push_hold();
  auto pass = e.loop.start(sync_pass(e.core));
  e.loop.run();
  e.core->state().reset_account_state(AccountReset::SignOut);
  e.http->release(0, testing::json_response(200, page("c1", "withheld", {upsert(1)})));
  e.loop.run();
  ASSERT_TRUE(*pass);
  EXPECT_EQ((*pass)->value(), W::routinely);
  EXPECT_TRUE(e.visible_ids().empty());
  EXPECT_EQ(e.store->cursor().value(), std::nullopt);
}

TEST(SyncPass, NoBearerFailsBeforeAnyRequest) {
  Engine e;
  // The missing token is noticed only after the pass has begun, so listeners still get a start and
  // a finish.
  e.credentials->load_answer = CredentialState::empty();
  Counter status;
  auto sub = e.core->subscribe_status(status.listener());
  auto r = run_pass(e);
  ASSERT_FALSE(r);
  EXPECT_EQ(to_string(r.error()), "no bearer token set");
  EXPECT_TRUE(e.http->requests().empty());
  EXPECT_EQ(status.count(), 2);
  EXPECT_FALSE(e.syncing());
}

// Destroys the pass at each of its two waits, for the token and for the network. The guard must
// come free through the destruction itself, because the coroutine never reaches its normal end.
TEST(SyncPass, DestroyedPassLeavesTheGuardFreeAndSyncingOff) {
  for (bool at_token : {true, false}) {
    SCOPED_TRACE(at_token ? "waiting for the token" : "waiting for the network");
    Engine e;
    e.credentials->hold_loads = at_token;
    if (!at_token) e.http->push_hold();
    Counter status;
    auto sub = e.core->subscribe_status(status.listener());
    JoinHandle handle;
    auto pass = e.loop.start(sync_pass(e.core), &handle);
    e.loop.run();
    ASSERT_FALSE(*pass);
    EXPECT_TRUE(e.syncing());
    EXPECT_EQ(e.core->state().sync_running.load(), 1);

    handle.cancel();
    // Checked without running the loop in between: the release has to happen during cancel(). A
    // guard left at 1 would make later calls return at once without syncing.
    EXPECT_EQ(e.core->state().sync_running.load(), 0);
    EXPECT_FALSE(e.syncing());
    EXPECT_EQ(status.count(), 2);
    if (!at_token) {
      EXPECT_TRUE(e.http->abandoned(0));
    }

    e.credentials->hold_loads = false;
    e.http->push_json(200, page("c1", "routinely"));
    EXPECT_TRUE(run_pass(e));
    // Two notices from the destroyed pass and two from the complete one that follows.
    EXPECT_EQ(status.count(), 4);
  }
}

TEST(SyncPass, BadPagesAndTransportFailuresEndThePass) {
  Engine e;
  seed(e);
  e.http->push(std::unexpected(TransportError::timeout()));
  auto r = run_pass(e);
  ASSERT_FALSE(r);
  EXPECT_EQ(to_string(r.error()), "transport failure: request timed out");

  // Valid JSON without next_pull. The page must be refused as a whole, so its cursor "x" is not
  // stored and the next pass can ask from "old" again.
  e.http->push_json(200, R"({"cursor":"x","ops":[],"reset":false})");
  r = run_pass(e);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::SerializationFailure);
  EXPECT_TRUE(r.error().text.starts_with("could not decode success body: missing field `next_pull`"))
      << r.error().text;
  EXPECT_EQ(e.store->cursor().value(), "old");
  EXPECT_EQ(e.credentials->rejections.size(), 0u);
}

// A listener may call back into code that takes the reset lock, so it must run after the lock is
// released. The listener tests this with try_lock and unlocks at once, which lets the pass
// continue.
TEST(SyncPass, StoreListenersRunWithoutTheResetLock) {
  Engine e;
  seed(e);
  std::vector<bool> lock_free;
  auto sub = e.store->subscribe(make_listener([&] {
    bool free = e.core->state().reset_lock.try_lock();
    if (free) e.core->state().reset_lock.unlock();
    lock_free.push_back(free);
  }));
  e.http->push_json(400, problem_json("invalid_parameters"));  // wipe, then start again
  e.http->push_json(200, page("c", "routinely", {}, "", true));  // wipe again
  e.http->push_json(200, page("d", "routinely"));
  ASSERT_TRUE(run_pass(e));
  // One call for the rejected cursor's wipe and one for the reset page's. The last page has no
  // operations and brings no call.
  EXPECT_EQ(lock_free, (std::vector<bool>{true, true}));
}

TEST(SyncPass, AppliedPagesTellStoreListenersWithoutTheResetLock) {
  Engine e;
  std::vector<bool> lock_free;
  auto sub = e.store->subscribe(make_listener([&] {
    bool free = e.core->state().reset_lock.try_lock();
    if (free) e.core->state().reset_lock.unlock();
    lock_free.push_back(free);
  }));
  e.http->push_json(200, page("c", "routinely", {upsert(1)}));
  ASSERT_TRUE(run_pass(e));
  EXPECT_EQ(lock_free, (std::vector<bool>{true}));
}

// Feeds events to the planner by hand and checks the steps it returns. The calls build on one
// another: the cursor moves from c0 through c1 to c2 and is then dropped.
TEST(SyncPlanner, Transitions) {
  SyncPlanner p(std::string("c0"));
  // The outer optional says whether there is a Fetch step at all, the inner one whether that fetch
  // carries a cursor.
  auto fetch_of = [](const std::vector<SyncStep>& steps) -> std::optional<std::optional<std::string>> {
    for (const auto& s : steps) {
      if (auto* f = std::get_if<SyncStep::Fetch>(&s.value)) return f->cursor;
    }
    return std::nullopt;
  };
  auto page = [](std::string cursor, W when) {
    SyncPage pg;
    pg.cursor = std::move(cursor);
    pg.next_pull = api::NextPull{0, when};
    return pg;
  };
  EXPECT_EQ(fetch_of(p.handle({SyncEvent::Start{}})), std::optional<std::string>("c0"));
  EXPECT_TRUE(p.handle({SyncEvent::Start{}}).empty());  // already fetching: one more wanted
  EXPECT_TRUE(p.more_wanted());
  // An answer to a fetch made with another cursor is dropped.
  EXPECT_TRUE(p.handle({SyncEvent::PageFetched{page("zz", W::routinely), std::nullopt}}).empty());
  EXPECT_EQ(p.cursor(), std::optional<std::string>("c0"));
  // A routine page still fetches again because more was wanted.
  auto steps = p.handle({SyncEvent::PageFetched{page("c1", W::routinely), std::string("c0")}});
  // Apply must come before Fetch, so that the page is in the store before the next one is
  // requested. The wish for more is used up by this fetch.
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<SyncStep::Apply>(steps[0].value));
  EXPECT_EQ(fetch_of(steps), std::optional<std::string>("c1"));
  EXPECT_FALSE(p.more_wanted());
  // The page is applied but nothing is fetched, as W::withheld asks for no further pull and none
  // was wanted.
  EXPECT_EQ(p.handle({SyncEvent::PageFetched{page("c2", W::withheld), std::string("c1")}}).size(), 1u);
  EXPECT_FALSE(p.fetching());
  p.handle({SyncEvent::FetchFailed{}});
  // A failed fetch leaves the wish standing, so the work is not forgotten.
  EXPECT_TRUE(p.more_wanted());
  steps = p.handle({SyncEvent::CursorRejected{}});
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<SyncStep::Reset>(steps[0].value));
  // std::in_place builds an outer optional that holds an empty one, meaning a fetch without a
  // cursor. A bare std::nullopt would mean that there is no fetch.
  EXPECT_EQ(fetch_of(steps), std::optional<std::optional<std::string>>(std::in_place, std::nullopt));
  EXPECT_TRUE(p.handle({SyncEvent::CursorRejected{}}).empty());  // no cursor left to drop
}

// Converts a decoded response with one upsert and one delete, checking that optional fields, an
// unfamiliar entity name and the pull hint come through.
TEST(SyncPage, FromResponse) {
  auto response = api::read_json<api::SyncResponse>(std::string_view(
      R"({"cursor":"k","next_pull":{"delay_ms":5,"when":"withheld"},"notification":{"delete_watermark":null,)"
      R"("min_id":3,"read_watermark":9},"ops":[{"entity":"notification","id":4,"op":"upsert","notification":)"
      R"({"application":"a","date":"2024-05-01T12:00:00.123456789+02:00","description":"d","event":"e",)"
      R"("id":4,)"
      R"("priority":"emergency","source_id":77,"url":"https://x"}},{"entity":"other","id":5,"op":"delete"}],)"
      R"("reset":false})"));
  ASSERT_TRUE(response) << response.error().message;
  SyncPage page = SyncPage::from_response(*response);
  EXPECT_EQ(page.meta.read_watermark, 9);
  EXPECT_EQ(page.meta.delete_watermark, std::nullopt);
  EXPECT_EQ(page.meta.min_id, 3);
  ASSERT_EQ(page.ops.size(), 2u);
  const auto& n = page.ops[0].notification.value();
  // The offset is taken into account: 12:00 at +02:00 is 10:00 UTC, giving 1714557600 s, and all
  // nine digits of the fraction are kept as nanoseconds.
  EXPECT_EQ(n.date, (TimePoint{1714557600, 123456789}));
  EXPECT_EQ(n.source_id, 77);
  EXPECT_EQ(n.priority, Priority::emergency);
  // The row stays unread although its id 4 lies below the read watermark of 9: the conversion only
  // carries the watermark along and does not apply it.
  EXPECT_FALSE(n.read);
  EXPECT_EQ(page.ops[1].entity, "other");
  // A delete carries only its entity and id, so there is no notification to read.
  EXPECT_FALSE(page.ops[1].notification);
  EXPECT_EQ(page.next_pull, (api::NextPull{5, W::withheld}));
}

}  // namespace
}  // namespace nimbet
