// The window's mirror of the core's inbox: the last page shown and the day clock it was rendered
// with, so that a reload which changes nothing visible touches no widget; and the subtitle of the
// inbox column.
//
//   if (auto page = mirror.reload(clock)) refresh_inbox_list(pane, *page, clock);
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "inbox.hpp"
#include "nimbet.hpp"
#include "ui/day_clock.hpp"

namespace nimbet::ui {

class InboxMirror {
 public:
  explicit InboxMirror(std::shared_ptr<Inbox> inbox);

  // A fresh page from the core, or none when it failed to load or when neither the page nor how
  // the clock renders it changed; a new page replaces the cache.
  std::optional<InboxPage> reload(const DayClock& clock);

  const std::shared_ptr<Inbox>& inbox() const { return inbox_; }
  // The page last returned by `reload`, if any.
  const InboxPage* cached_page() const { return cache_ ? &cache_->page : nullptr; }

 private:
  struct Cache {
    InboxPage page;
    DayClock clock;
  };
  std::shared_ptr<Inbox> inbox_;
  std::optional<Cache> cache_;
  bool reloading_ = false;
};

// The connection status, then the number of unread rows of the page when there are any.
std::string inbox_status_line(const InboxPage& page, ConnectionStatus status);

}  // namespace nimbet::ui
