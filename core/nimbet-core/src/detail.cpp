/*
 * Works out what a pane shows for one notification id from the store's row, a fetched copy and the
 * deletes in flight. `create` hooks the model to the store and to the core's history listeners,
 * and their calls end in `notify`. A notification carries no data: subscribers learn the new state
 * by calling `view`, which computes it afresh. The flags and the fetch result are guarded by
 * `mutex_`, which is released before each `notify` so that a listener can call `view` without
 * deadlock.
 */
#include "detail.hpp"

#include <utility>

#include "nimbet_state.hpp"

namespace nimbet {

namespace {

// The model's entry in the core object's history registry.
class DetailHistoryListener final : public HistoryListener {
 public:
  explicit DetailHistoryListener(std::weak_ptr<Detail> detail) : detail_(std::move(detail)) {}
  void write_pending(std::int64_t id, bool pending) override {
    if (auto d = detail_.lock()) d->on_write_pending(id, pending);
  }
  void bulk_pending(bool pending) override {
    if (auto d = detail_.lock()) d->on_bulk_pending(pending);
  }

 private:
  std::weak_ptr<Detail> detail_;
};

}  // namespace

std::shared_ptr<Detail> Detail::create(std::shared_ptr<Nimbet> core, std::shared_ptr<Store> store, std::int64_t id,
                                       NotificationFetch fetch) {
  // Registration happens here and not in the constructor, because a weak reference can only be
  // taken once a shared pointer owns the model.
  auto detail = std::make_shared<Detail>(Token{}, core, store, id, std::move(fetch));
  std::weak_ptr<Detail> weak = detail;
  detail->store_subscription_ = store->subscribe(make_listener([weak] {
    if (auto d = weak.lock()) d->on_store_changed();
  }));
  detail->history_id_ =
      core->state().history_listeners.register_listener(std::make_shared<DetailHistoryListener>(weak));
  return detail;
}

Detail::Detail(Token, std::shared_ptr<Nimbet> core, std::shared_ptr<Store> store, std::int64_t id,
               NotificationFetch fetch)
    : core_(std::move(core)), store_(std::move(store)), id_(id), fetch_(std::move(fetch)) {}

Detail::~Detail() {
  if (history_id_) core_->state().history_listeners.unregister(*history_id_);
}

std::shared_ptr<Subscription> Detail::subscribe(std::shared_ptr<Listener> listener) {
  return listeners_.subscribe(weak_from_this(), std::move(listener));
}

void Detail::notify() { listeners_.notify_changed(); }

// A row in the store wins over the flags and the fetched copy. Once a row has been seen, its
// absence means it was removed: with `seen` set and a fetched copy held, an empty answer gives
// Gone, but a store error still gives Ready with that copy.
DetailView Detail::view() {
  auto found = store_->notification(id_);
  if (found && *found) {
    std::lock_guard lock(mutex_);
    state_.seen = true;
    return DetailView::ready(std::move(**found));
  }
  bool store_has_none = found.has_value();  // a store failure is not taken as an answer
  std::lock_guard lock(mutex_);
  if (state_.write_pending || state_.bulk_pending || (state_.seen && store_has_none)) return DetailView::gone();
  if (state_.fetched) return DetailView::ready(*state_.fetched);
  switch (state_.fetch) {
    case FetchState::Loading: return DetailView::loading();
    case FetchState::NotFound: return DetailView::gone();
    case FetchState::Failed: break;
  }
  return DetailView::failed();
}

// Static and given a weak reference, so the coroutine does not keep the model alive while it
// waits; the strong references live only in the blocks before and after the fetch.
Task<void> Detail::load_of(std::shared_ptr<Nimbet> core, std::weak_ptr<Detail> weak) {
  std::int64_t id = 0;
  NotificationFetch fetch;
  {
    auto self = weak.lock();
    if (!self) co_return;
    id = self->id_;
    auto found = self->store_->notification(id);
    if (found && *found) {
      {
        std::lock_guard lock(self->mutex_);
        self->state_.seen = true;
      }
      self->notify();
      co_return;
    }
    {
      std::lock_guard lock(self->mutex_);
      self->state_.fetch = FetchState::Loading;
    }
    self->notify();
    fetch = self->fetch_;
  }

  // `fetch` stays in this frame while its task runs: the task may refer to the callable's captures.
  std::optional<NimbetResult<NotificationRecord>> result;
  // Without a fetch callable `result` stays empty, which is recorded as Failed below.
  if (fetch) result = co_await fetch(core, id);

  auto self = weak.lock();
  if (!self) co_return;
  {
    std::lock_guard lock(self->mutex_);
    if (!result) {
      self->state_.fetch = FetchState::Failed;
    } else if (*result) {
      // `fetch` stays at Loading after a success; `view` tests `fetched` first, so this does not
      // show.
      self->state_.fetched = std::move(**result);
    } else if (result->error().kind == NimbetError::Kind::NotFound) {
      self->state_.fetch = FetchState::NotFound;
    } else {
      self->state_.fetch = FetchState::Failed;
    }
  }
  self->notify();
}

void Detail::on_write_pending(std::int64_t id, bool pending) {
  // The history registry reports writes for other notifications too.
  if (id != id_) return;
  {
    std::lock_guard lock(mutex_);
    state_.write_pending = pending;
  }
  notify();
}

void Detail::on_bulk_pending(bool pending) {
  {
    std::lock_guard lock(mutex_);
    state_.bulk_pending = pending;
  }
  notify();
}

}  // namespace nimbet
