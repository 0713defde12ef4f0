// Reloading the inbox page and comparing it with the one shown.
#include "ui/inbox/page_mirror.hpp"

#include <glib.h>
#include <glib/gi18n-lib.h>

#include <utility>

#include "i18n.hpp"

namespace nimbet::ui {

// Keeps the page the inbox list shows, loaded either on the spot or through a background loader,
// with one cache and one failure flag for both paths. In the background a request numbers its job
// and passes the shown listing along; adopting the outcome fills the cache and sets the previous
// contents aside, and retiring it hands those leftovers to the loader. Adoption therefore has to
// come before `retire`, which empties the outcome.
InboxMirror::InboxMirror(std::shared_ptr<Inbox> inbox) : inbox_(std::move(inbox)) {}

InboxMirror::~InboxMirror() { stop_background(); }

std::optional<InboxPage> InboxMirror::reload(const DayClock& clock) {
  if (reloading_) g_error("the inbox mirror is reloaded while it reloads");
  reloading_ = true;
  auto page = inbox_->load();
  std::optional<InboxPage> out;
  if (page && !(cache_ && !failed_ && *cache_->page == *page && renders_alike(cache_->clock, clock))) {
    cache_ = Cache{std::make_shared<const InboxPage>(*page), std::nullopt, clock};
    out = std::move(*page);
  }
  // Set only after the comparison above, which needs the result of the previous load; set earlier,
  // an unchanged page that follows a failure would be held back.
  failed_ = !page;
  reloading_ = false;
  return out;
}

void InboxMirror::load_in_background(StoreReader reader, InboxLoader::Deliver deliver,
                                     std::function<void()> after_load) {
  stop_background();
  loader_ = InboxLoader::start(inbox_, std::move(reader), std::move(deliver), std::move(after_load));
}

void InboxMirror::request(const DayClock& clock, std::vector<NotificationRecord> held) {
  if (!loader_) return;
  InboxLoader::Job job;
  // With `generation_` at 4 the job carries 5, and an outcome still marked 4 no longer passes
  // `is_latest`.
  job.generation = ++generation_;
  job.clock = clock;
  job.held = std::move(held);
  // Pages cached by `reload` or `adopt_first_rows` have no listing, so the job then goes without
  // one, as it does after a failure.
  if (cache_ && cache_->shown && !failed_) job.shown = cache_->shown;
  loader_->submit(std::move(job));
}

void InboxMirror::adopt(const InboxLoader::Outcome& outcome) {
  if (outcome.failed) failed_ = true;
  if (!outcome.page) return;
  failed_ = false;
  // Freed on the worker by `retire`, once the list shows the new listing.
  replaced_ = std::move(cache_);
  // A moved-from optional still counts as filled, here with a null page, so the cache must be
  // assigned anew at once.
  cache_ = Cache{outcome.page, std::nullopt, outcome.clock};
  // The first rows of a listing are no listing to make the next one from.
  if (outcome.index && outcome.listing) {
    cache_->shown = InboxLoader::Shown{outcome.index, outcome.listing, outcome.bounds, outcome.told, outcome.clock};
  }
}

std::optional<InboxIndex> InboxMirror::cached_index() const {
  if (!cache_ || !cache_->shown) return std::nullopt;
  InboxIndex index = *cache_->shown->index;
  index.ids = cache_->shown->listing->ids;
  return index;
}

void InboxMirror::adopt_first_rows(const InboxLoader::Outcome& outcome) {
  if (!outcome.page) return;
  // Copied before `cache_` is moved from below; with nothing cached yet, an empty page takes the
  // filter.
  auto page = std::make_shared<InboxPage>(cache_ ? *cache_->page : InboxPage{});
  page->filter = outcome.page->filter;
  replaced_ = std::move(cache_);
  cache_ = Cache{std::move(page), std::nullopt, outcome.clock};
}

void InboxMirror::retire(InboxLoader::Outcome outcome) {
  if (!loader_) return;
  if (replaced_) {
    loader_->discard(std::move(replaced_->page));
    if (replaced_->shown) {
      loader_->discard(std::move(replaced_->shown->index));
      loader_->discard(std::move(replaced_->shown->listing));
    }
    replaced_.reset();
  }
  // After an adoption the cache shares these pointers, so discarding them gives up one owner and
  // the cached page lives on.
  loader_->discard(std::move(outcome.page));
  loader_->discard(std::move(outcome.index));
  loader_->discard(std::move(outcome.listing));
  if (outcome.changes) loader_->discard(std::move(outcome.changes->from));
}

void InboxMirror::stop_background() { loader_.reset(); }

std::string inbox_status_line(const InboxPage& page, ConnectionStatus status) {
  const char* key = N_("inbox_status_offline");
  switch (status) {
    case ConnectionStatus::Offline:
      key = N_("inbox_status_offline");
      break;
    case ConnectionStatus::Connecting:
      key = N_("inbox_status_connecting");
      break;
    case ConnectionStatus::Syncing:
      key = N_("inbox_status_syncing");
      break;
    case ConnectionStatus::Live:
      key = N_("inbox_status_live");
      break;
    case ConnectionStatus::Behind:
      key = N_("inbox_status_behind");
      break;
  }
  std::vector<std::string> parts{_(key)};
  // At 0 unread the status stands alone; at 3 the list has two parts to join.
  if (page.unread_on_page >= 1) {
    parts.push_back(i18n::plural("inbox_unread_count", "inbox_unread_count_plural",
                                 static_cast<std::int64_t>(page.unread_on_page)));
  }
  return i18n::join_list(parts, true);
}

}  // namespace nimbet::ui
