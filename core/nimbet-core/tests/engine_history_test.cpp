#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "nimbet/history.hpp"
#include "nimbet/sync.hpp"

namespace nimbet {
namespace {

using engine_test::Engine;
using engine_test::notification_json;
using engine_test::page;
using engine_test::problem_json;
using engine_test::RecordingHistory;
using engine_test::remove;
using engine_test::upsert;
using engine_test::url;
using K = NimbetError::Kind;
using Writes = std::vector<std::pair<std::int64_t, bool>>;

// An engine whose store holds rows 41 and 42 at the cursor "c0", with a history listener.
struct History : Engine {
  std::shared_ptr<RecordingHistory> history = std::make_shared<RecordingHistory>();
  History() {
    http->push_json(200, page("c0", "routinely", {upsert(41), upsert(42)}));
    EXPECT_TRUE(loop.run_task(sync_pass(core)).value());
    core->state().history_listeners.register_listener(history);
  }
  std::size_t requests() const { return http->requests().size(); }
};

TEST(DeleteNotification, HidesAtOnceAndUndoesOnFailure) {
  History e;
  e.http->push_hold();
  auto del = e.loop.start(delete_notification(e.core, 42));
  e.loop.run();
  EXPECT_FALSE(*del);
  EXPECT_EQ(e.visible_ids(), (std::vector<std::int64_t>{41}));
  EXPECT_EQ(e.history->writes, (Writes{{42, true}}));
  EXPECT_EQ(e.http->request(1).method, HttpMethod::Delete);
  EXPECT_EQ(e.http->request(1).url, url("/notifications/42"));

  e.http->release(1, testing::json_response(404, problem_json("not_found", "no such", 404)));
  e.loop.run();
  ASSERT_TRUE(*del);
  EXPECT_EQ(to_string((*del)->error()), "not found: no such");
  EXPECT_EQ(e.history->writes, (Writes{{42, true}, {42, false}}));
  EXPECT_EQ(e.visible_ids(), (std::vector<std::int64_t>{42, 41}));
  EXPECT_EQ(e.requests(), 2u);  // no sync after a failure
  EXPECT_TRUE(e.credentials->rejections.empty());
}

TEST(DeleteNotification, SuccessSyncsAndKeepsTheRowHiddenUntilAPageDeletesIt) {
  History e;
  e.http->push(testing::json_response(204, ""));
  e.http->push_json(200, page("c1", "routinely", {upsert(43)}));
  auto r = e.loop.run_task(delete_notification(e.core, 42));
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(e.urls().back(), url("/sync?cursor=c0"));
  EXPECT_EQ(e.visible_ids(), (std::vector<std::int64_t>{43, 41}));  // still hidden
  EXPECT_EQ(e.history->writes, (Writes{{42, true}}));

  e.http->push_json(200, page("c2", "routinely", {remove(42), upsert(42)}));
  ASSERT_TRUE(e.loop.run_task(sync_pass(e.core)).value());
  // The page's delete confirmed the write and ended the hiding; the row came back by a later op.
  EXPECT_EQ(e.visible_ids(), (std::vector<std::int64_t>{43, 42, 41}));
}

TEST(DeleteNotification, SuccessEvenWhenTheFollowingSyncFails) {
  History e;
  e.http->push(testing::json_response(200, "{}"));
  e.http->push(std::unexpected(TransportError::connect("down")));
  auto r = e.loop.run_task(delete_notification(e.core, 41));
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(e.visible_ids(), (std::vector<std::int64_t>{42}));
}

TEST(DeleteNotification, SignedOutChangesNothing) {
  History e;
  e.core->state().bearer.clear_token();
  auto r = e.loop.run_task(delete_notification(e.core, 42));
  ASSERT_TRUE(r);
  EXPECT_EQ(to_string(r->error()), "no bearer token set");
  EXPECT_TRUE(e.history->writes.empty());
  EXPECT_EQ(e.visible_ids(), (std::vector<std::int64_t>{42, 41}));
  EXPECT_EQ(e.requests(), 1u);
}

TEST(DeleteNotification, RefusedTokenResetsAndLeavesTheMarks) {
  History e;
  e.http->push_json(401, problem_json("invalid_token", "bad", 401));
  auto r = e.loop.run_task(delete_notification(e.core, 42));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error().kind, K::InvalidToken);
  EXPECT_EQ(e.credentials->rejections, (std::vector<AuthFailure>{AuthFailure::Unauthorized}));
  EXPECT_EQ(e.core->state().session_epoch.load(), 1u);
  EXPECT_EQ(e.history->writes, (Writes{{42, true}}));
  EXPECT_TRUE(e.visible_ids().empty());
}

TEST(DeleteNotification, UndecodableRefusalKeepsTheBearer) {
  History e;
  e.http->push_json(401, "<html/>");
  auto r = e.loop.run_task(delete_notification(e.core, 42));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error().kind, K::SerializationFailure);
  EXPECT_TRUE(e.credentials->rejections.empty());
  EXPECT_TRUE(e.core->state().bearer.is_set());
  EXPECT_EQ(e.history->writes, (Writes{{42, true}, {42, false}}));
}

TEST(MarkAllRead, EmptyStoreStillPostsAndSyncs) {
  Engine e;
  e.http->push_json(200, R"({"read_watermark":null})");
  e.http->push_json(200, page("c1", "routinely"));
  auto r = e.loop.run_task(mark_all_read(e.core));
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->read_watermark, std::nullopt);
  ASSERT_EQ(e.http->requests().size(), 2u);
  const auto& post = e.http->request(0);
  EXPECT_EQ(post.method, HttpMethod::Post);
  EXPECT_EQ(post.url, url("/notifications/mark-read"));
  EXPECT_EQ(post.body, std::nullopt);
  EXPECT_EQ(post.headers, (HeaderList{{"accept", "application/json"}, {"authorization", "Bearer tok"}}));
  EXPECT_EQ(e.urls()[1], url("/sync"));
}

TEST(MarkAllRead, MarksAtOnceAndUndoesOnFailureWithoutHistoryNotices) {
  History e;
  EXPECT_EQ(e.store->unread_count().value(), 2);
  e.http->push_hold();
  auto r = e.loop.start(mark_all_read(e.core));
  e.loop.run();
  EXPECT_EQ(e.store->unread_count().value(), 0);
  e.http->release(1, testing::json_response(503, problem_json("server_error", "busy", 503)));
  e.loop.run();
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->error().kind, K::ServerError);
  EXPECT_EQ(e.store->unread_count().value(), 2);
  EXPECT_TRUE(e.history->writes.empty());
  EXPECT_TRUE(e.history->bulk.empty());
  EXPECT_EQ(e.requests(), 2u);
}

TEST(MarkAllRead, SuccessKeepsTheMarkUntilAPageReadsUpToIt) {
  History e;
  e.http->push_json(200, R"({"read_watermark":42})");
  e.http->push_json(200, page("c1", "routinely"));
  ASSERT_TRUE(e.loop.run_task(mark_all_read(e.core)).value());
  EXPECT_EQ(e.store->unread_count().value(), 0);
  e.http->push_json(200, page("c2", "routinely", {upsert(43)}, R"({"min_id":0,"read_watermark":42})"));
  ASSERT_TRUE(e.loop.run_task(sync_pass(e.core)).value());
  EXPECT_EQ(e.store->unread_count().value(), 1);  // only the new row
}

TEST(DeleteAll, FailureTellsTheListenersTwiceAndUndoes) {
  History e;
  e.http->push_hold();
  auto r = e.loop.start(delete_all_notifications(e.core));
  e.loop.run();
  EXPECT_TRUE(e.visible_ids().empty());
  EXPECT_EQ(e.history->bulk, (std::vector<bool>{true}));
  EXPECT_EQ(e.http->request(1).method, HttpMethod::Delete);
  EXPECT_EQ(e.http->request(1).url, url("/notifications"));
  EXPECT_EQ(e.http->request(1).body, std::nullopt);
  e.http->release(1, std::unexpected(TransportError::timeout()));
  e.loop.run();
  ASSERT_TRUE(*r);
  EXPECT_EQ(to_string((*r)->error()), "transport failure: request timed out");
  EXPECT_EQ(e.history->bulk, (std::vector<bool>{true, false}));
  EXPECT_EQ(e.visible_ids(), (std::vector<std::int64_t>{42, 41}));
}

TEST(DeleteAll, SuccessSyncsAndTheListenersAreNotToldAgain) {
  History e;
  e.http->push_json(200, R"({"delete_watermark":42})");
  e.http->push_json(200, page("c1", "routinely", {upsert(50)}, R"({"delete_watermark":42,"min_id":0})"));
  auto r = e.loop.run_task(delete_all_notifications(e.core));
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->delete_watermark, 42);
  EXPECT_EQ(e.visible_ids(), (std::vector<std::int64_t>{50}));
  EXPECT_EQ(e.history->bulk, (std::vector<bool>{true}));
  EXPECT_EQ(e.store->max_id().value(), 50);
}

TEST(DeleteAll, EmptyStoreStillTellsTheListeners) {
  Engine e;
  auto history = std::make_shared<RecordingHistory>();
  e.core->state().history_listeners.register_listener(history);
  e.http->push_json(403, problem_json("access_denied", "no", 403));
  auto r = e.loop.run_task(delete_all_notifications(e.core));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error().kind, K::AccessDenied);
  EXPECT_EQ(history->bulk, (std::vector<bool>{true, false}));
  EXPECT_EQ(e.credentials->rejections.size(), 1u);
}

TEST(FetchNotification, ReturnsTheRecordWithoutStoringIt) {
  Engine e;
  e.http->push_json(200, notification_json(9, "mail"));
  auto r = e.loop.run_task(fetch_notification(e.core, 9));
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->id, 9);
  EXPECT_EQ((*r)->application, "mail");
  EXPECT_FALSE((*r)->read);
  EXPECT_EQ(e.http->request(0).url, url("/notifications/9"));
  EXPECT_EQ(e.http->request(0).method, HttpMethod::Get);
  EXPECT_EQ(e.store->max_id().value(), std::nullopt);

  e.http->push_json(404, problem_json("not_found", "gone", 404));
  r = e.loop.run_task(fetch_notification(e.core, -3));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error().kind, K::NotFound);
  EXPECT_EQ(e.http->request(1).url, url("/notifications/-3"));

  e.http->push_json(401, problem_json("expired_token", "old", 401));
  r = e.loop.run_task(fetch_notification(e.core, 9));
  EXPECT_EQ(r->error().kind, K::ExpiredToken);
  EXPECT_EQ(e.credentials->rejections.size(), 1u);
}

}  // namespace
}  // namespace nimbet
