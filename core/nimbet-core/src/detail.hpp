// The model of one opened notification behind the detail pane: what the pane should show for the id
// right now. It looks in the store first and fetches from the service when the store has no such row;
// it follows the store's changes and the history writes in flight, so that a notification being
// deleted disappears at once and comes back if the delete fails.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "nimbet.hpp"
#include "registry.hpp"
#include "store/records.hpp"
#include "store/store.hpp"
#include "task/task.hpp"

namespace nimbet {

enum class FetchState : std::uint8_t { Loading, NotFound, Failed };

struct DetailView {
  enum class Kind : std::uint8_t { Loading, Ready, Gone, Failed };
  Kind kind = Kind::Loading;
  std::optional<NotificationRecord> record;  // Ready only

  static DetailView loading() { return {Kind::Loading, std::nullopt}; }
  static DetailView ready(NotificationRecord r) { return {Kind::Ready, std::move(r)}; }
  static DetailView gone() { return {Kind::Gone, std::nullopt}; }
  static DetailView failed() { return {Kind::Failed, std::nullopt}; }
  bool operator==(const DetailView&) const = default;
};

class Detail : public std::enable_shared_from_this<Detail> {
  struct Token {};

 public:
  // Registers a store listener and a history listener; both hold only a weak reference to the model.
  static std::shared_ptr<Detail> create(std::shared_ptr<Nimbet> core, std::shared_ptr<Store> store, std::int64_t id,
                                        NotificationFetch fetch);
  Detail(Token, std::shared_ptr<Nimbet> core, std::shared_ptr<Store> store, std::int64_t id,
         NotificationFetch fetch);
  Detail(const Detail&) = delete;
  Detail& operator=(const Detail&) = delete;
  // Unregisters the history listener; dropping the store subscription unregisters the store listener.
  ~Detail();

  std::int64_t id() const { return id_; }
  std::shared_ptr<Subscription> subscribe(std::shared_ptr<Listener> listener);
  void notify();

  DetailView view();
  // Looks the id up in the store, else fetches it. The running load holds the core object; once the
  // model is gone a late answer is dropped.
  Task<void> load() { return load_of(core_, weak_from_this()); }

  void on_store_changed() { notify(); }
  void on_write_pending(std::int64_t id, bool pending);
  void on_bulk_pending(bool pending);

 private:
  struct State {
    std::optional<NotificationRecord> fetched;
    bool seen = false;
    bool write_pending = false;
    bool bulk_pending = false;
    FetchState fetch = FetchState::Loading;
  };
  static Task<void> load_of(std::shared_ptr<Nimbet> core, std::weak_ptr<Detail> weak);

  std::shared_ptr<Nimbet> core_;
  std::shared_ptr<Store> store_;
  std::int64_t id_;
  NotificationFetch fetch_;
  std::shared_ptr<Subscription> store_subscription_;
  std::optional<std::uint64_t> history_id_;
  std::mutex mutex_;
  State state_;
  Registry<Listener> listeners_;
};

}  // namespace nimbet
