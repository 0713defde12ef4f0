#include <gtest/gtest.h>

#include <vector>

#include "core_fixture.hpp"
#include "detail.hpp"
#include "task/completion.hpp"

namespace nimbet {
namespace {

using test::Counter;
using test::record;

// The service's side of fetching one notification, answered by the test.
struct ScriptedFetch {
  std::vector<std::int64_t> asked;
  std::vector<Completer<NimbetResult<NotificationRecord>>> pending;

  Task<NimbetResult<NotificationRecord>> fetch(std::int64_t id) {
    asked.push_back(id);
    Completion<NimbetResult<NotificationRecord>> done;
    pending.push_back(done.completer());
    co_return co_await done;
  }
  void answer(NimbetResult<NotificationRecord> r) { pending.back().complete(std::move(r)); }
};

struct DetailFixture : test::CoreFixture {
  std::shared_ptr<ScriptedFetch> service = std::make_shared<ScriptedFetch>();
  NotificationFetch fetch = [s = service](std::shared_ptr<Nimbet>, std::int64_t id) { return s->fetch(id); };

  struct Opened {
    std::shared_ptr<Detail> detail;
    Counter changes;
    std::shared_ptr<Subscription> sub;
  };
  std::unique_ptr<Opened> open(std::int64_t id) {
    auto o = std::make_unique<Opened>();
    o->detail = core->open_detail(id, fetch);
    o->sub = o->detail->subscribe(o->changes.listener);
    return o;
  }
};

TEST(Detail, NotificationInTheStoreIsShownAndGoesWhenASyncDeletesIt) {
  DetailFixture f;
  test::put(*f.store, {record(42)});
  auto d = f.open(42);
  EXPECT_EQ(d->detail->view(), DetailView::ready(record(42)));
  f.loop.run_task(d->detail->load());
  EXPECT_TRUE(f.service->asked.empty());
  EXPECT_EQ(d->changes.calls, 1);
  test::remove(*f.store, 42);
  EXPECT_EQ(d->changes.calls, 2);
  EXPECT_EQ(d->detail->view(), DetailView::gone());
}

TEST(Detail, FetchOutcomesOfAnIdTheStoreDoesNotHold) {
  auto fetched = record(7);
  struct Case {
    const char* what;
    NimbetResult<NotificationRecord> answer;
    DetailView view;
  };
  const std::vector<Case> cases = {
      {"found", fetched, DetailView::ready(fetched)},
      {"not found", std::unexpected(NimbetError::not_found("no such notification")), DetailView::gone()},
      {"server error", std::unexpected(NimbetError::server_error("boom")), DetailView::failed()},
      {"no bearer", std::unexpected(NimbetError::no_bearer()), DetailView::failed()},
  };
  for (const Case& c : cases) {
    DetailFixture f;
    auto d = f.open(7);
    EXPECT_EQ(d->detail->view(), DetailView::loading()) << c.what;
    auto done = f.loop.start(d->detail->load());
    f.loop.run();
    EXPECT_EQ(f.service->asked, std::vector<std::int64_t>{7}) << c.what;
    EXPECT_EQ(d->changes.calls, 1) << c.what;
    EXPECT_EQ(d->detail->view(), DetailView::loading()) << c.what;
    f.service->answer(c.answer);
    f.loop.run();
    EXPECT_TRUE(*done) << c.what;
    EXPECT_EQ(d->changes.calls, 2) << c.what;
    EXPECT_EQ(d->detail->view(), c.view) << c.what;
    // Nothing fetched is written to the store.
    EXPECT_EQ(f.store->notification(7).value(), std::nullopt) << c.what;
  }
}

TEST(Detail, RetryTurnsAFailureIntoTheRecord) {
  DetailFixture f;
  auto d = f.open(7);
  f.loop.start(d->detail->load());
  f.loop.run();
  f.service->answer(std::unexpected(NimbetError::transport_failure("offline")));
  f.loop.run();
  EXPECT_EQ(d->detail->view(), DetailView::failed());
  f.loop.start(d->detail->load());
  f.loop.run();
  EXPECT_EQ(d->detail->view(), DetailView::loading());
  f.service->answer(record(7));
  f.loop.run();
  EXPECT_EQ(d->detail->view(), DetailView::ready(record(7)));
  // Once the sync brings the row, the store's copy is shown (here read).
  test::put(*f.store, {record(7)}, 7);
  auto shown = d->detail->view();
  ASSERT_EQ(shown.kind, DetailView::Kind::Ready);
  EXPECT_TRUE(shown.record->read);
}

TEST(Detail, DeleteInFlightHidesTheNotificationUntilItFails) {
  DetailFixture f;
  test::put(*f.store, {record(42)});
  auto d = f.open(42);
  ASSERT_EQ(d->detail->view().kind, DetailView::Kind::Ready);

  f.core->state().notify_write_pending(41, true);  // another notification
  EXPECT_EQ(d->changes.calls, 0);
  EXPECT_EQ(d->detail->view().kind, DetailView::Kind::Ready);

  f.core->state().notify_write_pending(42, true);
  f.store->add_pending_delete(42);
  EXPECT_EQ(d->detail->view(), DetailView::gone());
  f.core->state().notify_write_pending(42, false);
  f.store->remove_pending_delete(42);
  EXPECT_EQ(d->detail->view(), DetailView::ready(record(42)));
  EXPECT_EQ(d->changes.calls, 4);  // two history events, two store changes
}

TEST(Detail, DeleteAllInFlightHidesOnlyWhatItCovers) {
  DetailFixture f;
  test::put(*f.store, {record(40), record(50)});
  auto older = f.open(40);
  auto newer = f.open(50);
  f.core->state().notify_bulk_pending(true);
  auto seq = f.store->add_pending_delete_all(45);
  EXPECT_EQ(older->detail->view(), DetailView::gone());
  EXPECT_EQ(newer->detail->view(), DetailView::ready(record(50)));
  f.core->state().notify_bulk_pending(false);
  f.store->remove_pending_delete_all(seq);
  EXPECT_EQ(older->detail->view(), DetailView::ready(record(40)));
  EXPECT_GE(older->changes.calls, 2);
}

TEST(Detail, HistoryEventsTurnAFetchedRecordGone) {
  DetailFixture f;
  auto d = f.open(7);
  f.loop.start(d->detail->load());
  f.loop.run();
  f.service->answer(record(7));
  f.loop.run();
  f.core->state().notify_bulk_pending(true);
  EXPECT_EQ(d->detail->view(), DetailView::gone());
  f.core->state().notify_bulk_pending(false);
  EXPECT_EQ(d->detail->view(), DetailView::ready(record(7)));
}

TEST(Detail, LoadHoldsTheCoreAndDropsALateAnswerOfAClosedDetail) {
  auto f = std::make_unique<DetailFixture>();
  auto d = f->open(7);
  std::weak_ptr<Nimbet> core = f->core;
  std::weak_ptr<Detail> detail = d->detail;
  auto done = f->loop.start(d->detail->load());
  f->loop.run();
  ASSERT_EQ(f->service->pending.size(), 1u);

  d.reset();  // the pane shows another notification
  EXPECT_TRUE(detail.expired());
  EXPECT_TRUE(f->core->state().history_listeners.is_empty());
  f->core.reset();  // the fixture's own reference
  EXPECT_FALSE(core.expired());  // the running load keeps it

  f->service->answer(record(7));
  f->loop.run();
  EXPECT_TRUE(*done);
  EXPECT_TRUE(core.expired());
}

}  // namespace
}  // namespace nimbet
