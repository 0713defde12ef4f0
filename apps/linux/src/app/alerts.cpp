// Posting, pruning and withdrawing desktop alerts.
#include "app/alerts.hpp"

#include <glib.h>
#include <time.h>

namespace nimbet::app {

namespace {

// Holds the poster strongly, so whoever keeps the listener keeps the poster alive as well.
class PosterListener final : public AlertListener {
 public:
  explicit PosterListener(std::shared_ptr<AlertPoster> poster) : poster_(std::move(poster)) {}
  void alert(Alert alert) override { poster_->on_alert(std::move(alert)); }

 private:
  std::shared_ptr<AlertPoster> poster_;
};

}  // namespace

std::chrono::nanoseconds system_monotonic() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::vector<std::int64_t> prune_alerts(PostedAlerts& posted, std::chrono::nanoseconds now,
                                       const std::function<AlertStoreState(std::int64_t)>& lookup) {
  std::vector<std::int64_t> removed;
  for (auto it = posted.begin(); it != posted.end();) {
    bool remove = false;
    switch (lookup(it->first)) {
      // Remembering that the row was once in the store lets a later Gone remove the entry at once,
      // without the 600 second wait.
      case AlertStoreState::Unread: it->second.seen = true; break;
      case AlertStoreState::Read: remove = true; break;
      // A failed read tells nothing about the row, so the entry stays and the next prune asks
      // again.
      case AlertStoreState::Error: break;
      case AlertStoreState::Gone:
        // A row never seen may still be on its way. Posted at 100 s, it is kept at 699.9 s, as the
        // cast cuts 599.9 down to 599, and removed at 700 s.
        remove = it->second.seen ||
                 (now >= it->second.posted_at &&
                  std::chrono::duration_cast<std::chrono::seconds>(now - it->second.posted_at) >=
                      std::chrono::seconds(600));
        break;
    }
    if (remove) {
      removed.push_back(it->first);
      it = posted.erase(it);
    } else {
      ++it;
    }
  }
  return removed;
}

AlertPoster::AlertPoster(std::shared_ptr<Store> store, std::shared_ptr<seams::Notifier> notifier,
                         MonotonicClock clock, bool enabled)
    : store_(std::move(store)), notifier_(std::move(notifier)), clock_(std::move(clock)), enabled_(enabled) {}

std::shared_ptr<AlertListener> AlertPoster::listener() {
  return std::make_shared<PosterListener>(shared_from_this());
}

// Callable from any thread, as it only queues an idle job. The job holds the poster strongly until
// GLib frees it, and post() tests enabled_ when it runs, so an alert queued before sign-out is
// dropped after it. The poster must be owned by a shared_ptr, or shared_from_this throws.
void AlertPoster::on_alert(Alert alert) {
  struct Job {
    std::shared_ptr<AlertPoster> poster;
    Alert alert;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        job->poster->post(job->alert);
        return G_SOURCE_REMOVE;
      },
      new Job{shared_from_this(), std::move(alert)}, +[](gpointer data) { delete static_cast<Job*>(data); });
}

AlertStoreState AlertPoster::lookup(std::int64_t id) {
  auto row = store_->notification(id);
  // The outer result is empty when the read failed, the inner one when the store has no such row.
  if (!row) return AlertStoreState::Error;
  if (!*row) return AlertStoreState::Gone;
  return (*row)->read ? AlertStoreState::Read : AlertStoreState::Unread;
}

void AlertPoster::post(const Alert& alert) {
  if (!enabled_) return;
  auto id = static_cast<std::int64_t>(alert.id);
  AlertStoreState state = lookup(id);
  auto now = clock_();
  {
    std::lock_guard lock(mutex_);
    // Posting an id again restarts its 600 seconds. Gone and Error both leave seen false.
    posted_[id] = PostedAlert{now, state == AlertStoreState::Unread || state == AlertStoreState::Read};
  }
  notifier_->send(seams::alert_notification(alert));
}

void AlertPoster::withdraw_stale() {
  auto now = clock_();
  std::vector<std::int64_t> removed;
  {
    std::lock_guard lock(mutex_);
    // The lookup runs with mutex_ held and the mutex is not recursive, so nothing it reaches may
    // call posted(). The withdrawals wait until the lock is released.
    removed = prune_alerts(posted_, now, [this](std::int64_t id) { return lookup(id); });
  }
  for (std::int64_t id : removed) notifier_->withdraw(seams::alert_notification_id(id));
}

void AlertPoster::set_enabled(bool enabled) {
  // Cleared first, so later posts are refused before the map is emptied. Enabling again does not
  // bring back withdrawn alerts.
  enabled_ = enabled;
  if (enabled) return;
  PostedAlerts taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(posted_);
  }
  for (const auto& [id, entry] : taken) notifier_->withdraw(seams::alert_notification_id(id));
}

PostedAlerts AlertPoster::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

ports::AlertingState Alerting::record(bool present) {
  return std::exchange(state_, present ? ports::AlertingState::EntryPresent : ports::AlertingState::EntryAbsent);
}

bool Alerting::attach(const Wiring& wiring, std::shared_ptr<seams::Notifier> notifier, MonotonicClock clock,
                      bool enabled) {
  bool present = notifier->entry_present();
  const ports::AlertingState previous = record(present);
  if (present) {
    if (!poster_) {
      poster_ = std::make_shared<AlertPoster>(wiring.store, std::move(notifier), std::move(clock), enabled);
      // The bridge handler holds the poster weakly and does nothing once it is gone.
      std::weak_ptr<AlertPoster> weak = poster_;
      if (wiring.store_bridge) {
        bridge_ = wiring.store_bridge([weak] {
          if (auto p = weak.lock()) p->withdraw_stale();
        });
      }
      if (wiring.subscribe_alerts) subscription_ = wiring.subscribe_alerts(poster_->listener());
    }
  } else if (previous != ports::AlertingState::EntryAbsent) {
    // Warns on a change only: Unknown to absent and present to absent warn, while a repeated
    // absent stays silent. An existing poster is kept.
    g_warning("no desktop entry for this app id; alerting is off");
  }
  return present;
}

}  // namespace nimbet::app
