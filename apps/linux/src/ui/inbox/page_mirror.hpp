// The window's mirror of the core's inbox: the last page shown and the day clock it was rendered
// with, so that a reload which changes nothing visible touches no widget; and the subtitle of the
// inbox column. Over a file store the mirror loads off the main loop instead: each request makes
// every earlier one out of date, and only the outcome of the latest is shown.
//
//   if (auto page = mirror.reload(clock)) refresh_inbox_list(pane, *page, clock);
//
//   mirror.load_in_background(std::move(reader), [](InboxLoader::Outcome o) {
//     if (mirror.is_latest(o) && o.page) { mirror.adopt(o); show_listing(pane, o.listing, ...); }
//     mirror.retire(std::move(o));
//   });
//   mirror.request(clock, inbox_pane::held_records(pane));
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "inbox.hpp"
#include "nimbet.hpp"
#include "ui/day_clock.hpp"
#include "ui/inbox/loader.hpp"

namespace nimbet::ui {

class InboxMirror {
 public:
  explicit InboxMirror(std::shared_ptr<Inbox> inbox);
  ~InboxMirror();
  InboxMirror(const InboxMirror&) = delete;
  InboxMirror& operator=(const InboxMirror&) = delete;

  // A fresh page from the core, or none when it failed to load (`load_failed`) or when neither the
  // page nor how the clock renders it changed; a new page replaces the cache. After a failed load the
  // next page that loads is fresh, even when it equals the cached one.
  std::optional<InboxPage> reload(const DayClock& clock);
  bool load_failed() const { return failed_; }

  // From now on pages load on a worker through `reader`; each outcome comes to `deliver` on the main
  // loop, which shows it only when `is_latest`, then `adopt`s it and at last `retire`s it.
  // `after_load` as in `InboxLoader::start`.
  void load_in_background(StoreReader reader, InboxLoader::Deliver deliver, std::function<void()> after_load = {});
  bool in_background() const { return loader_ != nullptr; }
  // Asks the worker for the listing for `clock`, with fresh records of the `held` rows (as the list
  // rendered them); any earlier request is out of date from now on.
  void request(const DayClock& clock, std::vector<NotificationRecord> held);
  // Whether the outcome answers the latest request.
  bool is_latest(const InboxLoader::Outcome& outcome) const { return outcome.generation == generation_; }
  // The outcome's page replaces the cache (a shown page); a failed outcome makes the next page fresh.
  void adopt(const InboxLoader::Outcome& outcome);
  // The first rows of a new filter are shown: the cache keeps the page shown, now for that filter,
  // and no listing, until the whole listing is adopted.
  void adopt_first_rows(const InboxLoader::Outcome& outcome);
  // Done with an outcome: what it and the page it replaced alone still hold is freed on the worker.
  void retire(InboxLoader::Outcome outcome);
  // No outcome is delivered any more.
  void stop_background();

  const std::shared_ptr<Inbox>& inbox() const { return inbox_; }
  // The page last returned by `reload` or adopted, if any (an adopted one without its rows).
  const InboxPage* cached_page() const { return cache_ ? cache_->page.get() : nullptr; }
  // The listing last adopted, if any, with its ids (a copy: the list holds them).
  std::optional<InboxIndex> cached_index() const;

 private:
  struct Cache {
    std::shared_ptr<const InboxPage> page;
    // Only of an adopted outcome: the listing as the worker made it.
    std::optional<InboxLoader::Shown> shown;
    DayClock clock;
  };
  std::shared_ptr<Inbox> inbox_;
  std::optional<Cache> cache_;
  bool reloading_ = false;
  // The last load failed; until a page loads again the cache counts as not shown.
  bool failed_ = false;
  std::shared_ptr<InboxLoader> loader_;
  std::uint64_t generation_ = 0;
  // What an adopted outcome replaced, until the outcome is retired.
  std::optional<Cache> replaced_;
};

// The connection status, then the number of unread rows of the page when there are any.
std::string inbox_status_line(const InboxPage& page, ConnectionStatus status);

}  // namespace nimbet::ui
