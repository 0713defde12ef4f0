// The detail pane's presentation values and the text its labels copy.
#include "ui/detail/presentation.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>

#include "i18n.hpp"
#include "ui/inbox/render.hpp"
#include "ui/priority_look.hpp"

namespace nimbet::ui {

// Turns a detail view into a comparable value, and a label selection into clipboard text. Loading,
// Gone and Failed return at once, while Ready falls through to the record. Neither function keeps
// state between calls.
DetailPresentation detail_status_content(const DetailView& view, GTimeZone* zone, const char* pattern) {
  switch (view.kind) {
    case DetailView::Kind::Loading:
      return DetailLoading{};
    case DetailView::Kind::Gone:
      return DetailStatus{"user-trash-symbolic", N_("detail_unavailable_title"), N_("detail_gone_body"),
                          std::nullopt};
    case DetailView::Kind::Failed:
      return DetailStatus{"dialog-warning-symbolic", N_("detail_unavailable_title"), N_("detail_failed_body"),
                          std::string(N_("detail_retry_button"))};
    case DetailView::Kind::Ready:
      break;
  }
  // Ready without a record still shows the spinner; the dereference below relies on this check.
  if (!view.record) return DetailLoading{};
  const auto& record = *view.record;
  DetailContent content;
  content.application = collapse_whitespace(record.application);
  content.event = collapse_whitespace(record.event);
  content.received = format_local_time(record.date, zone, pattern);
  // Collapsing serves only as the test for emptiness, so the description kept has its own line
  // breaks.
  if (record.description && !collapse_whitespace(*record.description).empty()) {
    content.description = record.description;
  }
  content.link = offered_link(record.url);
  const auto look = priority_look(record.priority);
  content.glyph = look.glyph;
  content.style = look.style;
  content.priority_key = look.key;
  return content;
}

std::string copied_text(std::string_view text, int start, int end) {
  // Ends in reverse order are accepted: (5, 2) copies the range [2, 5).
  if (start > end) std::swap(start, end);
  if (start < 0) start = 0;
  // The offset functions below assume valid UTF-8, so validation has to come first.
  if (end <= start || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return {};
  const glong length = g_utf8_strlen(text.data(), static_cast<gssize>(text.size()));
  if (start >= length) return {};
  // g_utf8_offset_to_pointer does not stop at the text's end; with four characters, (1, 9) becomes
  // [1, 4).
  end = std::min<glong>(end, length);
  const char* from = g_utf8_offset_to_pointer(text.data(), start);
  const char* to = g_utf8_offset_to_pointer(text.data(), end);
  return i18n::strip_isolates(std::string_view(from, static_cast<std::size_t>(to - from)));
}

}  // namespace nimbet::ui
