// Subscription bridges and the coalesced refresh.
#include "ports/bridge.hpp"

#include <glib.h>

#include "detail.hpp"
#include "glib/main_context_executor.hpp"
#include "glib/timeout.hpp"
#include "inbox.hpp"
#include "nimbet.hpp"
#include "store/store.hpp"

namespace nimbet::ports {

void CoalescedRefresh::wake() {
  if (pending_.exchange(true)) return;
  glib::timeout(std::chrono::milliseconds(kDelayMs), [self = shared_from_this()] { self->fire(); });
}

void CoalescedRefresh::fire() {
  pending_.store(false);
  if (active_.load() && refresh_) refresh_();
}

template <class Subscribe>
SubscriptionBridge SubscriptionBridge::make(Subscribe subscribe) {
  SubscriptionBridge b;
  b.slot_ = std::make_shared<Slot>();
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
  if (slot_) {
    std::shared_ptr<const Handler> old;
    {
      std::lock_guard lock(slot_->mutex);
      old = std::move(slot_->handler);
    }
  }
  subscription_.reset();
}

void SubscriptionBridge::changed(const std::shared_ptr<Slot>& slot) {
  glib::idle_executor().post([slot] { dispatch(*slot); });
}

void SubscriptionBridge::dispatch(Slot& slot) {
  std::shared_ptr<const Handler> handler;
  {
    std::lock_guard lock(slot.mutex);
    handler = slot.handler;
  }
  if (handler && *handler) (*handler)();
}

void SubscriptionBridge::set_handler(Handler h) {
  auto next = std::make_shared<const Handler>(std::move(h));
  std::shared_ptr<const Handler> old;
  {
    std::lock_guard lock(slot_->mutex);
    old = std::exchange(slot_->handler, std::move(next));
  }
}

}  // namespace nimbet::ports
