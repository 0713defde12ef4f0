// Subscription bridges: a core listener whose calls, on whatever thread the core's writer ran, become
// idle callbacks (priority 200) on the default main context, where they run the one handler that the
// user interface installed. The handler is looked up when the callback runs, so a replaced handler
// wins and a detached bridge runs nothing. The panes and dialogs make theirs over the core objects
// they are given; the application makes its own for the badge and the desktop alerts.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "registry.hpp"

namespace nimbet {
class Detail;
class Inbox;
class Nimbet;
class Store;
}  // namespace nimbet

namespace nimbet::ports {

// Coalesces a burst of changes into one refresh: the first change arms a 100 ms one-shot timeout
// (default priority) and later ones until it fires add nothing; the timeout refreshes while the
// owner is active. The owner clears `active` first when it goes away. Main thread only.
class CoalescedRefresh : public std::enable_shared_from_this<CoalescedRefresh> {
 public:
  static constexpr unsigned kDelayMs = 100;

  explicit CoalescedRefresh(std::function<void()> refresh) : refresh_(std::move(refresh)) {}

  // A change: arms the timeout unless one is armed.
  void wake();
  // Switches the refresh off; a timeout still armed refreshes nothing.
  void deactivate() { active_.store(false); }

 private:
  static int fire(void* data);

  std::function<void()> refresh_;
  std::atomic<bool> pending_{false};
  std::atomic<bool> active_{true};
};

class SubscriptionBridge {
 public:
  using Handler = std::function<void()>;

  // Each registers the bridge's listener at once; the handler slot starts empty.
  static SubscriptionBridge inbox(Inbox& inbox);
  static SubscriptionBridge status(Nimbet& core);
  static SubscriptionBridge detail(Detail& detail);
  static SubscriptionBridge account(Nimbet& core);
  static SubscriptionBridge settings(Nimbet& core);
  static SubscriptionBridge registration(Nimbet& core);
  static SubscriptionBridge store(Store& store);

  SubscriptionBridge(SubscriptionBridge&&) noexcept = default;
  SubscriptionBridge& operator=(SubscriptionBridge&& other) noexcept;
  SubscriptionBridge(const SubscriptionBridge&) = delete;
  SubscriptionBridge& operator=(const SubscriptionBridge&) = delete;
  ~SubscriptionBridge() { detach(); }

  // Replace the handler; the old one is dropped.
  void set_inbox_handler(Handler h) { set_handler(std::move(h)); }
  void set_status_handler(Handler h) { set_handler(std::move(h)); }
  void set_detail_handler(Handler h) { set_handler(std::move(h)); }
  void set_account_handler(Handler h) { set_handler(std::move(h)); }
  void set_settings_handler(Handler h) { set_handler(std::move(h)); }
  void set_registration_handler(Handler h) { set_handler(std::move(h)); }
  void set_alert_prune_handler(Handler h) { set_handler(std::move(h)); }
  void set_store_handler(Handler h) { set_handler(std::move(h)); }
  // The handler becomes `refresh.wake()`.
  void set_coalesced_handler(std::shared_ptr<CoalescedRefresh> refresh);

  // Drops the handler, then the core subscription. Callbacks already scheduled run and find nothing.
  void detach();

 private:
  struct Slot {
    std::mutex mutex;
    std::shared_ptr<const Handler> handler;
  };

  template <class Subscribe>
  static SubscriptionBridge make(Subscribe subscribe);
  // The listener: schedules one idle callback carrying the slot.
  static void changed(const std::shared_ptr<Slot>& slot);
  // The idle callback: runs the handler current at that moment, outside the lock.
  static int dispatch(void* data);
  void set_handler(Handler h);

  SubscriptionBridge() = default;

  std::shared_ptr<Slot> slot_;
  std::shared_ptr<Subscription> subscription_;
};

}  // namespace nimbet::ports
