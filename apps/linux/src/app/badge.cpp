// The launcher badge's refresh and coalescing.
#include "app/badge.hpp"

#include <glib.h>

#include <format>

#include "glib/timeout.hpp"

namespace nimbet::app {

namespace {
// Turns store changes into launcher badge counts: the installed handler passes each change to the
// coalescer, whose timeout ends in a refresh that counts and sends. Handler and timeout hold only
// the shared state, which points back to the badge weakly, so neither keeps a dropped badge alive.
void debug(const std::string& text) { g_debug("%s", text.c_str()); }
}  // namespace

std::shared_ptr<LauncherBadge> LauncherBadge::attach(const InstallHandler& install_handler,
                                                     std::shared_ptr<Store> store,
                                                     std::shared_ptr<seams::BadgeSender> sender) {
  auto badge = std::make_shared<LauncherBadge>(std::move(store), std::move(sender));
  badge->state_->badge = badge;
  if (install_handler) install_handler([state = badge->state_] { coalesce_wake(state); });
  badge->refresh();
  return badge;
}

LauncherBadge::LauncherBadge(std::shared_ptr<Store> store, std::shared_ptr<seams::BadgeSender> sender)
    : store_(std::move(store)), sender_(std::move(sender)) {}

LauncherBadge::~LauncherBadge() { state_->active = false; }

void LauncherBadge::refresh() {
  auto count = store_->unread_count();
  if (!count) {
    // A failed count sends nothing, so the launcher is not given a false zero.
    debug(std::format("the badge count went unread ({})", count.error().text));
    return;
  }
  sender_->update(*count);
}

void LauncherBadge::coalesce_wake(const std::shared_ptr<State>& state) {
  if (state->pending.exchange(true)) return;
  glib::timeout(std::chrono::milliseconds(100), [state] {
    // Lowered before the count, so a change arriving during the refresh arms a new timeout instead
    // of being lost. Changes at 0, 40 and 90 ms share one refresh at about 100 ms.
    state->pending = false;
    if (state->active) {
      if (auto badge = state->badge.lock()) badge->refresh();
    }
  });
}

}  // namespace nimbet::app
