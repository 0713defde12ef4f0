// What the detail pane shows for one notification, as a value: a spinner, a status page, or the
// notification's content with its texts made ready. The pane rebuilds its widgets only when this value
// changed, so a refresh that changes nothing keeps a text selection and the scroll position.
#pragma once

#include <glib.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "detail.hpp"
#include "ui/links.hpp"

namespace nimbet::ui {

struct DetailLoading {
  bool operator==(const DetailLoading&) const = default;
};

struct DetailStatus {
  std::string icon;
  std::string title_key;
  std::string body_key;
  std::optional<std::string> button_key;
  bool operator==(const DetailStatus&) const = default;
};

struct DetailContent {
  std::string application;  // white space collapsed
  std::string event;        // white space collapsed
  std::string received;     // the date in the pane's zone and pattern; empty when it cannot be shown
  std::optional<std::string> description;  // unchanged; none when absent or only white space
  std::optional<LinkParts> link;           // the link the notification offers
  std::string glyph;
  std::string style;
  std::string priority_key;
  bool operator==(const DetailContent&) const = default;
};

using DetailPresentation = std::variant<DetailLoading, DetailStatus, DetailContent>;

// The presentation of a model's view with the pane's time zone and translated date pattern.
DetailPresentation detail_status_content(const DetailView& view, GTimeZone* zone, const char* pattern);

// What copying the characters [start, end) of a label's text puts on the clipboard: those characters
// without the direction isolates the pane wrapped around the text. Offsets count characters.
std::string copied_text(std::string_view text, int start, int end);

}  // namespace nimbet::ui
