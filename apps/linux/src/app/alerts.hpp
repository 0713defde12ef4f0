// Desktop alerts: every live alert becomes a desktop notification while the user is signed in, and is
// withdrawn once its notification was read, left the store, or never reached it within 600 seconds.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "alert.hpp"
#include "ports/alerting.hpp"
#include "registry.hpp"
#include "seams/notifier.hpp"
#include "store/store.hpp"

namespace nimbet::app {

// The monotonic clock (CLOCK_MONOTONIC: time spent suspended is not counted).
using MonotonicClock = std::function<std::chrono::nanoseconds()>;
std::chrono::nanoseconds system_monotonic();

struct PostedAlert {
  std::chrono::nanoseconds posted_at;
  bool seen = false;
};
using PostedAlerts = std::map<std::int64_t, PostedAlert>;

// A notification's state in the store as the poster sees it.
enum class AlertStoreState { Unread, Read, Gone, Error };

// Visits the entries in ascending id order and removes the read ones, the gone ones that were seen,
// and the gone ones posted 600 seconds or more before `now`; returns the removed ids in that order.
std::vector<std::int64_t> prune_alerts(PostedAlerts& posted, std::chrono::nanoseconds now,
                                       const std::function<AlertStoreState(std::int64_t)>& lookup);

class AlertPoster : public std::enable_shared_from_this<AlertPoster> {
 public:
  AlertPoster(std::shared_ptr<Store> store, std::shared_ptr<seams::Notifier> notifier, MonotonicClock clock,
              bool enabled);

  // The core-side listener: copies the alert and posts it from the main context (idle priority 200).
  std::shared_ptr<AlertListener> listener();
  void on_alert(Alert alert);

  // Main thread.
  void post(const Alert& alert);
  void withdraw_stale();
  void set_enabled(bool enabled);

  AlertStoreState lookup(std::int64_t id);
  PostedAlerts posted() const;

 private:
  std::shared_ptr<Store> store_;
  std::shared_ptr<seams::Notifier> notifier_;
  MonotonicClock clock_;
  mutable std::mutex mutex_;
  PostedAlerts posted_;
  std::atomic<bool> enabled_;
};

// The owner of the application's alerting state: what the last entry check found, and the controller
// once an entry was found (it then lives as long as the application).
class Alerting {
 public:
  // What the application lends: its store, a store-change bridge for the prune handler (the returned
  // object keeps the bridge), and the core's alert registry.
  struct Wiring {
    std::shared_ptr<Store> store;
    std::function<std::shared_ptr<void>(std::function<void()> handler)> store_bridge;
    std::function<std::shared_ptr<Subscription>(std::shared_ptr<AlertListener>)> subscribe_alerts;
  };

  // Checks for the desktop entry; creates the controller at the first check that finds one. Returns
  // whether alerting is on.
  bool attach(const Wiring& wiring, std::shared_ptr<seams::Notifier> notifier, MonotonicClock clock,
              bool enabled);

  // Records what an entry check found; gives what the check before found.
  ports::AlertingState record(bool present);

  ports::AlertingState state() const { return state_; }
  const std::shared_ptr<AlertPoster>& poster() const { return poster_; }

 private:
  ports::AlertingState state_ = ports::AlertingState::Unknown;
  std::shared_ptr<AlertPoster> poster_;
  std::shared_ptr<void> bridge_;
  std::shared_ptr<Subscription> subscription_;
};

}  // namespace nimbet::app
