// Reloading the inbox page and comparing it with the one shown.
#include "ui/inbox/mirror.hpp"

#include <glib.h>
#include <glib/gi18n-lib.h>

#include <utility>

#include "i18n.hpp"

namespace nimbet::ui {

// Loads the inbox page synchronously and hands it out only when it would look different from the
// cached one, keeping page and clock together for the next comparison. A free function words the
// column's subtitle from the connection status and the unread count.
InboxMirror::InboxMirror(std::shared_ptr<Inbox> inbox) : inbox_(std::move(inbox)) {}

std::optional<InboxPage> InboxMirror::reload(const DayClock& clock) {
  if (reloading_) g_error("the inbox mirror is reloaded while it reloads");
  reloading_ = true;
  auto page = inbox_->load();
  std::optional<InboxPage> out;
  if (page && !(cache_ && cache_->page == *page && renders_alike(cache_->clock, clock))) {
    // The cache takes a copy before the page is moved out; in the other order it would keep a
    // moved-from page and the next comparison would mean nothing.
    cache_ = Cache{*page, clock};
    out = std::move(*page);
  }
  reloading_ = false;
  return out;
}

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
  }
  // `N_` only marks a key for extraction, so the lookup happens here.
  std::vector<std::string> parts{g_dgettext(i18n::kDomain, key)};
  if (page.unread_on_page >= 1) {
    parts.push_back(i18n::plural("inbox_unread_count", "inbox_unread_count_plural",
                                 static_cast<std::int64_t>(page.unread_on_page)));
  }
  return i18n::join_list(parts, true);
}

}  // namespace nimbet::ui
