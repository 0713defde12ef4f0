// Subscription bridges: each change is one idle callback at priority 200 that runs the handler
// current when it runs; replacing and detaching; and the coalesced refresh of a burst of changes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ports/bridge.hpp"
#include "inbox.hpp"
#include "store/store.hpp"
#include "support.hpp"

namespace nimbet::ports {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<Store> memory_store() {
  auto store = Store::open_in_memory();
  EXPECT_TRUE(store.has_value());
  return *store;
}

// A committed change of the store (it tells its listeners).
void store_change(Store& store) { ASSERT_TRUE(store.reset_sync().has_value()); }

class BridgeTest : public ::testing::Test {
 protected:
  // Runs off callbacks that an earlier test left on the shared main context, so that they cannot
  // mix with this test's.
  void SetUp() override { testing::pump_idle(); }
  std::shared_ptr<Store> store = memory_store();
  // Handlers hold this by reference; as a fixture member it outlives the bridges, which are local
  // to the test bodies.
  std::vector<std::string> seen;
};

TEST_F(BridgeTest, EachChangeRunsTheHandlerFromItsOwnIdleAfterHigherPriorityWork) {
  auto inbox = Inbox::create(store);
  auto bridge = SubscriptionBridge::inbox(*inbox);
  bridge.set_inbox_handler([&] { seen.push_back("inbox"); });
  for (int i = 0; i < 3; ++i) store_change(*store);
  EXPECT_TRUE(seen.empty());  // never inline
  // Added after the three changes yet run before them: GLib dispatches lower numbers first, and
  // G_PRIORITY_DEFAULT is 0 against the bridge's 200.
  g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer p) -> gboolean {
    static_cast<std::vector<std::string>*>(p)->push_back("default priority");
    return G_SOURCE_REMOVE;
  }, &seen, nullptr);
  // One dispatch per iteration: three separate callbacks, after the default-priority source.
  int iterations = 0;
  while (seen.size() < 4 && iterations++ < 100) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(seen, (std::vector<std::string>{"default priority", "inbox", "inbox", "inbox"}));
}

TEST_F(BridgeTest, ChangeWithoutHandlerRunsNothingAndLaterHandlerSeesOnlyLaterChanges) {
  auto bridge = SubscriptionBridge::store(*store);
  store_change(*store);
  // The callback runs here and finds no handler, so the change is used up rather than kept for the
  // handler set next.
  testing::pump_idle();
  bridge.set_alert_prune_handler([&] { seen.push_back("prune"); });
  testing::pump_idle();
  EXPECT_TRUE(seen.empty());
  store_change(*store);
  testing::pump_idle();
  EXPECT_EQ(seen, std::vector<std::string>{"prune"});
}

TEST_F(BridgeTest, ReplacedHandlerWinsForCallbacksAlreadyScheduled) {
  auto bridge = SubscriptionBridge::store(*store);
  bridge.set_alert_prune_handler([&] { seen.push_back("old"); });
  store_change(*store);
  store_change(*store);
  bridge.set_alert_prune_handler([&] { seen.push_back("new"); });
  testing::pump_idle();
  // Two changes were pending, so "new" comes twice: replacing the handler neither drops nor merges
  // callbacks already scheduled.
  EXPECT_EQ(seen, (std::vector<std::string>{"new", "new"}));
}

TEST_F(BridgeTest, DetachedBridgeRunsNoHandlerAndUnregisters) {
  {
    // The inner scope ends the bridge while its callback is still queued. The change after the
    // scope then checks the other half, that the store no longer reaches it.
    auto bridge = SubscriptionBridge::store(*store);
    bridge.set_alert_prune_handler([&] { seen.push_back("pruned"); });
    store_change(*store);
  }  // dropped with a callback pending
  testing::pump_idle();
  store_change(*store);
  testing::pump_idle();
  EXPECT_TRUE(seen.empty());
}

TEST_F(BridgeTest, HandlerMayReplaceItselfOrDetachTheBridge) {
  // Held by pointer so that the second handler can destroy the bridge from inside its own call.
  // Each handler is replaced or destroyed while it runs, so the bridge must keep the running
  // function alive until it returns.
  auto bridge = std::make_unique<SubscriptionBridge>(SubscriptionBridge::store(*store));
  bridge->set_alert_prune_handler([&] {
    seen.push_back("first");
    bridge->set_alert_prune_handler([&] {
      seen.push_back("second");
      bridge.reset();
    });
  });
  store_change(*store);
  testing::pump_idle();
  store_change(*store);
  testing::pump_idle();
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(bridge, nullptr);
  store_change(*store);
  testing::pump_idle();
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(BridgeTest, ChangesFromAnotherThreadArriveOnTheMainContext) {
  auto bridge = SubscriptionBridge::store(*store);
  std::thread::id ran_on;
  int runs = 0;
  bridge.set_alert_prune_handler([&] {
    ran_on = std::this_thread::get_id();
    ++runs;
  });
  std::thread writer([&] { store_change(*store); });
  // Joined before the loop runs, so the change is committed and only its callback is outstanding.
  // The plain variables need no lock, as the handler is expected on this thread.
  writer.join();
  ASSERT_TRUE(testing::pump_until([&] { return runs == 1; }));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST_F(BridgeTest, BurstOfStoreChangesRefreshesOncePerHundredMilliseconds) {
  auto bridge = SubscriptionBridge::store(*store);
  int refreshes = 0;
  auto refresh = std::make_shared<CoalescedRefresh>([&] { ++refreshes; });
  bridge.set_coalesced_handler(refresh);

  // Taken before the first change, so the measured time can only be longer than the timeout and
  // the lower bound holds on a slow machine.
  auto first = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) {
    store_change(*store);
    // Pumping after each change delivers ten separate calls to the refresh; the merging into one
    // is thus its own work and not an effect of the queue.
    testing::pump_idle();
  }
  ASSERT_TRUE(testing::pump_until([&] { return refreshes >= 1; }));
  auto fired = std::chrono::steady_clock::now() - first;
  EXPECT_GE(fired, 100ms);
  // Nothing more comes of the burst; a later change arms a new timeout.
  testing::pump_until([] { return false; }, 250ms);
  EXPECT_EQ(refreshes, 1);
  store_change(*store);
  ASSERT_TRUE(testing::pump_until([&] { return refreshes == 2; }));
}

TEST_F(BridgeTest, DeactivatedRefreshWithTimeoutArmedRefreshesNothing) {
  auto bridge = SubscriptionBridge::store(*store);
  int refreshes = 0;
  auto refresh = std::make_shared<CoalescedRefresh>([&] { ++refreshes; });
  bridge.set_coalesced_handler(refresh);
  store_change(*store);
  testing::pump_idle();  // the timeout is armed
  // The timeout is already running, so detaching the bridge alone would not be enough to show
  // this: the refresh itself has to ignore it. The 300 ms wait below covers the period three
  // times.
  refresh->deactivate();
  bridge.detach();
  testing::pump_until([] { return false; }, 300ms);
  EXPECT_EQ(refreshes, 0);
}

}  // namespace
}  // namespace nimbet::ports
