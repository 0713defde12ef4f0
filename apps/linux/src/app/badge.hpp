// The unread badge of the launcher: one count query and one signal per burst of store changes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "seams/launcher_entry.hpp"
#include "store/store.hpp"

namespace nimbet::app {

class LauncherBadge : public std::enable_shared_from_this<LauncherBadge> {
 public:
  // Installs the coalesced refresh through `install_handler` (the store bridge's coalesced handler
  // setter) and refreshes once at once.
  using InstallHandler = std::function<void(std::function<void()>)>;
  static std::shared_ptr<LauncherBadge> attach(const InstallHandler& install_handler,
                                               std::shared_ptr<Store> store,
                                               std::shared_ptr<seams::BadgeSender> sender);

  LauncherBadge(std::shared_ptr<Store> store, std::shared_ptr<seams::BadgeSender> sender);
  // Clears active first: a coalescing timeout still armed refreshes nothing.
  ~LauncherBadge();

  // Counts the unread notifications and sends the count.
  void refresh();

  // The handler of a store change (main thread): arms one 100 ms timeout per burst.
  struct State {
    std::atomic<bool> pending{false};
    std::atomic<bool> active{true};
    std::weak_ptr<LauncherBadge> badge;
  };
  static void coalesce_wake(const std::shared_ptr<State>& state);
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<Store> store_;
  std::shared_ptr<seams::BadgeSender> sender_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace nimbet::app
