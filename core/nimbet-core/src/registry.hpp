// Listener registries and the subscriptions that keep a listener registered.
//
// An owner of state (the core object, the store, the inbox, a detail) keeps one `Registry` per kind of
// change it reports. Registering returns an id; `Registry::subscribe` wraps that id in a `Subscription`
// that holds only a weak reference to the owner, and dropping the last reference to the subscription
// unregisters the listener (or does nothing once the owner is gone).
//
// Listeners are called on a copy of the list taken under the registry's lock, after the lock is
// released, in registration order. A listener may therefore register or unregister listeners from
// inside its callback (on this registry too); such a change takes effect from the next notification.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace nimbet {

// Something the owner holds has changed; the listener reads the new state through the owner.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual void changed() = 0;
};

// Deleting one notification or all of them became pending (true), or failed and is pending no longer
// (false). A delete that succeeds is reported by the store's own change instead.
class HistoryListener {
 public:
  virtual ~HistoryListener() = default;
  virtual void write_pending(std::int64_t notification_id, bool pending) = 0;
  virtual void bulk_pending(bool pending) = 0;
};

// A `Listener` that calls a function.
class FunctionListener final : public Listener {
 public:
  explicit FunctionListener(std::function<void()> f) : f_(std::move(f)) {}
  void changed() override {
    if (f_) f_();
  }

 private:
  std::function<void()> f_;
};

inline std::shared_ptr<Listener> make_listener(std::function<void()> f) {
  return std::make_shared<FunctionListener>(std::move(f));
}

// The handle of one registered listener. Dropping the last reference unregisters it through the owner
// when the owner still exists; when the owner is gone it does nothing.
class Subscription {
 public:
  // `unregister` runs at most once, from the destructor, while a strong reference to the owner is held.
  Subscription(std::weak_ptr<const void> owner, std::uint64_t id,
               std::function<void(std::uint64_t)> unregister)
      : owner_(std::move(owner)), id_(id), unregister_(std::move(unregister)) {}
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription();

  std::uint64_t id() const { return id_; }

 private:
  std::weak_ptr<const void> owner_;
  std::uint64_t id_;
  std::function<void(std::uint64_t)> unregister_;
};

template <class L>
class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  ~Registry() {
    // Listeners are released after the lock; their destructors may unregister elsewhere.
    std::vector<Entry> gone;
    {
      std::lock_guard lock(mutex_);
      gone.swap(entries_);
    }
  }

  // Appends the listener and returns its id: 0, 1, 2, ... per registry, never reused.
  std::uint64_t register_listener(std::shared_ptr<L> listener) {
    std::uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{id, std::move(listener)});
    return id;
  }

  // Removes every entry with the id; the others keep their order. The removed listeners are released
  // after the lock (and once no snapshot in progress holds them).
  void unregister(std::uint64_t id) {
    std::vector<Entry> gone;
    {
      std::lock_guard lock(mutex_);
      std::erase_if(entries_, [&](Entry& e) {
        if (e.id != id) return false;
        gone.push_back(std::move(e));
        return true;
      });
    }
  }

  bool is_empty() const {
    std::lock_guard lock(mutex_);
    return entries_.empty();
  }

  // A copy of the registered listeners, in registration order.
  std::vector<std::shared_ptr<L>> snapshot() const {
    std::vector<std::shared_ptr<L>> out;
    std::lock_guard lock(mutex_);
    out.reserve(entries_.size());
    for (const Entry& e : entries_) out.push_back(e.listener);
    return out;
  }

  // Calls `call(listener)` for every listener of a snapshot, with no lock held.
  template <class F>
  void notify(F&& call) const {
    for (const std::shared_ptr<L>& l : snapshot()) call(*l);
  }

  // `Listener::changed` on every listener of a snapshot.
  void notify_changed() const
    requires std::is_base_of_v<Listener, L>
  {
    notify([](L& l) { l.changed(); });
  }

  // Registers the listener and returns its subscription. The registry must be owned by `owner` (live as
  // long as it): the subscription unregisters from it only while the owner still exists.
  std::shared_ptr<Subscription> subscribe(std::weak_ptr<const void> owner, std::shared_ptr<L> listener) {
    std::uint64_t id = register_listener(std::move(listener));
    return std::make_shared<Subscription>(std::move(owner), id, [this](std::uint64_t i) { unregister(i); });
  }

 private:
  struct Entry {
    std::uint64_t id;
    std::shared_ptr<L> listener;
  };

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::atomic<std::uint64_t> next_id_{0};
};

}  // namespace nimbet
