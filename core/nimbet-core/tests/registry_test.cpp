#include <gtest/gtest.h>

#include <format>

#include <memory>
#include <string>
#include <vector>

#include "registry.hpp"

namespace nimbet {
namespace {

// A stand-in for an owner of state: it owns one registry and hands out subscriptions.
struct Owner : std::enable_shared_from_this<Owner> {
  Registry<Listener> listeners;
  std::shared_ptr<Subscription> subscribe(std::shared_ptr<Listener> l) {
    return listeners.subscribe(weak_from_this(), std::move(l));
  }
};

TEST(Registry, IdsGrowAndAreNeverReused) {
  Registry<Listener> r;
  EXPECT_TRUE(r.is_empty());
  EXPECT_EQ(r.register_listener(make_listener({})), 0u);
  r.unregister(0);
  EXPECT_TRUE(r.is_empty());
  EXPECT_EQ(r.register_listener(make_listener({})), 1u);
  EXPECT_FALSE(r.is_empty());
}

TEST(Registry, NotifiesInRegistrationOrderAndUnregisterKeepsTheRest) {
  Registry<Listener> r;
  std::vector<int> calls;
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 4; ++i) {
    ids.push_back(r.register_listener(make_listener([&, i] { calls.push_back(i); })));
  }
  r.notify_changed();
  EXPECT_EQ(calls, (std::vector<int>{0, 1, 2, 3}));
  calls.clear();
  r.unregister(ids[1]);
  r.unregister(99);  // unknown ids are ignored
  r.notify_changed();
  EXPECT_EQ(calls, (std::vector<int>{0, 2, 3}));
}

TEST(Registry, ChangesDuringANotificationTakeEffectFromTheNextOne) {
  auto owner = std::make_shared<Owner>();
  std::vector<std::string> calls;
  std::shared_ptr<Subscription> first, second, added;
  // The first listener drops its own subscription and registers a new listener.
  first = owner->subscribe(make_listener([&] {
    calls.push_back("first");
    first.reset();
    if (!added) added = owner->subscribe(make_listener([&] { calls.push_back("added"); }));
  }));
  second = owner->subscribe(make_listener([&] { calls.push_back("second"); }));

  owner->listeners.notify_changed();
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  calls.clear();
  owner->listeners.notify_changed();
  EXPECT_EQ(calls, (std::vector<std::string>{"second", "added"}));

  // A listener unregistering a later one of the same snapshot: that one is still called this time.
  calls.clear();
  auto killer = owner->subscribe(make_listener([&] { second.reset(); }));
  owner->listeners.notify_changed();
  EXPECT_EQ(calls, (std::vector<std::string>{"second", "added"}));
  calls.clear();
  owner->listeners.notify_changed();
  EXPECT_EQ(calls, (std::vector<std::string>{"added"}));
}

TEST(Registry, SubscriptionUnregistersOnLastReferenceOnly) {
  auto owner = std::make_shared<Owner>();
  int n = 0;
  auto sub = owner->subscribe(make_listener([&] { ++n; }));
  auto copy = sub;
  sub.reset();
  owner->listeners.notify_changed();
  EXPECT_EQ(n, 1);
  copy.reset();
  EXPECT_TRUE(owner->listeners.is_empty());
  owner->listeners.notify_changed();
  EXPECT_EQ(n, 1);
}

TEST(Registry, SubscriptionOutlivingItsOwnerDoesNothing) {
  auto owner = std::make_shared<Owner>();
  auto listener = make_listener({});
  auto sub = owner->subscribe(listener);
  EXPECT_EQ(listener.use_count(), 2);
  owner.reset();  // the registry and its reference to the listener go with the owner
  EXPECT_EQ(listener.use_count(), 1);
  sub.reset();  // must not touch the destroyed registry (ASan checks)
}

// Holds a subscription to another owner; releasing the listener drops it.
struct ChainedListener final : Listener {
  std::shared_ptr<Subscription> other;
  void changed() override {}
};

TEST(Registry, RemovedListenersAreReleasedOutsideTheLock) {
  // Releasing the listener unregisters from the same registry again; under the lock that would
  // dead-lock on the registry's mutex.
  auto owner = std::make_shared<Owner>();
  auto chained = std::make_shared<ChainedListener>();
  chained->other = owner->subscribe(make_listener({}));
  auto sub = owner->subscribe(std::move(chained));
  sub.reset();
  EXPECT_TRUE(owner->listeners.is_empty());

  // The same when the owner goes away while the listener holds a subscription to it.
  auto chained2 = std::make_shared<ChainedListener>();
  chained2->other = owner->subscribe(make_listener({}));
  auto kept = owner->subscribe(std::move(chained2));
  owner.reset();
  kept.reset();
}

TEST(Registry, ListenerStaysAliveWhileASnapshotIsBeingNotified) {
  auto owner = std::make_shared<Owner>();
  std::shared_ptr<Subscription> sub;
  struct SelfDropping final : Listener {
    std::shared_ptr<Subscription>* sub;
    std::string name = "alive";
    std::string seen;
    void changed() override {
      sub->reset();  // releases the registry's reference to this object
      seen = name;   // still valid: the snapshot holds it
    }
  };
  auto l = std::make_shared<SelfDropping>();
  l->sub = &sub;
  std::weak_ptr<SelfDropping> weak = l;
  sub = owner->subscribe(std::move(l));
  owner->listeners.notify_changed();
  EXPECT_TRUE(weak.expired());
}

TEST(Registry, HistoryListenersGetTheirArguments) {
  struct Recorder final : HistoryListener {
    std::vector<std::string> events;
    void write_pending(std::int64_t id, bool p) override { events.push_back(std::format("w{} {}", id, p)); }
    void bulk_pending(bool p) override { events.push_back(std::format("b {}", p)); }
  };
  Registry<HistoryListener> r;
  auto rec = std::make_shared<Recorder>();
  r.register_listener(rec);
  r.notify([](HistoryListener& l) { l.write_pending(-7, true); });
  r.notify([](HistoryListener& l) { l.bulk_pending(false); });
  EXPECT_EQ(rec->events, (std::vector<std::string>{"w-7 true", "b false"}));
}

}  // namespace
}  // namespace nimbet
