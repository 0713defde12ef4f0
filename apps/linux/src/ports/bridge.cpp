// Subscription bridges and the coalesced refresh.
#include "ports/bridge.hpp"

#include <glib.h>

#include "detail.hpp"
#include "inbox.hpp"
#include "nimbet.hpp"
#include "store/store.hpp"

namespace nimbet::ports {

// Carries change signals from the core's objects to handlers on the GLib main loop. A listener
// built by `make` queues an idle callback through `changed`, and `dispatch` then runs the handler
// set at that moment. A handler can also wake a `CoalescedRefresh`, which folds a burst of signals
// into one delayed refresh. Listeners and queued callbacks share ownership of the slot, so it
// stays valid after its bridge is moved or destroyed.
void CoalescedRefresh::wake() {
  // The first wake starts the timer; later ones return here until it has fired.
  if (pending_.exchange(true)) return;
  g_timeout_add_full(G_PRIORITY_DEFAULT, kDelayMs, &CoalescedRefresh::fire,
                     new std::shared_ptr<CoalescedRefresh>(shared_from_this()),
                     +[](gpointer d) { delete static_cast<std::shared_ptr<CoalescedRefresh>*>(d); });
}

int CoalescedRefresh::fire(void* data) {
  auto& self = *static_cast<std::shared_ptr<CoalescedRefresh>*>(data);
  // Cleared before the refresh, so a change that arrives while it runs starts a new timer instead
  // of being lost.
  self->pending_.store(false);
  if (self->active_.load() && self->refresh_) self->refresh_();
  return G_SOURCE_REMOVE;
}

template <class Subscribe>
SubscriptionBridge SubscriptionBridge::make(Subscribe subscribe) {
  SubscriptionBridge b;
  b.slot_ = std::make_shared<Slot>();
  // The listener captures the slot and not the bridge, whose address changes when it is moved.
  b.subscription_ = subscribe(make_listener([slot = b.slot_] { changed(slot); }));
  return b;
}

SubscriptionBridge SubscriptionBridge::inbox(Inbox& inbox) {
  return make([&](auto l) { return inbox.subscribe(std::move(l)); });
}
SubscriptionBridge SubscriptionBridge::status(Nimbet& core) {
  return make([&](auto l) { return core.subscribe_status(std::move(l)); });
}
SubscriptionBridge SubscriptionBridge::detail(Detail& detail) {
  return make([&](auto l) { return detail.subscribe(std::move(l)); });
}
SubscriptionBridge SubscriptionBridge::account(Nimbet& core) {
  return make([&](auto l) { return core.subscribe_account(std::move(l)); });
}
SubscriptionBridge SubscriptionBridge::settings(Nimbet& core) {
  return make([&](auto l) { return core.subscribe_save_status(std::move(l)); });
}
SubscriptionBridge SubscriptionBridge::registration(Nimbet& core) {
  return make([&](auto l) { return core.subscribe_registration(std::move(l)); });
}
SubscriptionBridge SubscriptionBridge::store(Store& store) {
  return make([&](auto l) { return store.subscribe(std::move(l)); });
}

SubscriptionBridge& SubscriptionBridge::operator=(SubscriptionBridge&& other) noexcept {
  if (this != &other) {
    detach();
    slot_ = std::move(other.slot_);
    subscription_ = std::move(other.subscription_);
  }
  return *this;
}

void SubscriptionBridge::set_coalesced_handler(std::shared_ptr<CoalescedRefresh> refresh) {
  set_handler([refresh = std::move(refresh)] { refresh->wake(); });
}

void SubscriptionBridge::detach() {
  // A bridge that was moved from has no slot.
  if (slot_) {
    std::shared_ptr<const Handler> old;
    {
      std::lock_guard lock(slot_->mutex);
      // Callbacks already queued find no handler and do nothing. `old` is destroyed after the lock
      // is released, so destroying what the handler captured cannot block on this mutex.
      old = std::move(slot_->handler);
    }
  }
  subscription_.reset();
}

void SubscriptionBridge::changed(const std::shared_ptr<Slot>& slot) {
  // The queued callback owns a share of the slot, which GLib releases through the destroy
  // function.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &SubscriptionBridge::dispatch, new std::shared_ptr<Slot>(slot),
                  +[](gpointer d) { delete static_cast<std::shared_ptr<Slot>*>(d); });
}

int SubscriptionBridge::dispatch(void* data) {
  Slot& slot = **static_cast<std::shared_ptr<Slot>*>(data);
  std::shared_ptr<const Handler> handler;
  {
    // The handler is copied under the lock and called outside it, so it may replace or detach
    // itself without a deadlock, and the copy keeps it alive until it returns.
    std::lock_guard lock(slot.mutex);
    handler = slot.handler;
  }
  if (handler && *handler) (*handler)();
  return G_SOURCE_REMOVE;
}

void SubscriptionBridge::set_handler(Handler h) {
  auto next = std::make_shared<const Handler>(std::move(h));
  std::shared_ptr<const Handler> old;
  {
    std::lock_guard lock(slot_->mutex);
    // The old handler leaves the slot under the lock but is destroyed after it, as in `detach`.
    old = std::exchange(slot_->handler, std::move(next));
  }
}

}  // namespace nimbet::ports
