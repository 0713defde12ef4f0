// Which window actions are enabled, as a pure function of what the window shows: the session
// view, the selection, the shell tier, the cached inbox page's totals and whether the detail page
// shows a notification. The window applies the whole table whenever one of these changes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nimbet::ui::window {

enum class Surface : std::uint8_t { Starting, Locked, SignedOut, SigningIn, SignedIn, Unavailable };

struct PageTotals {
  std::int64_t unread_total = 0;
  std::int64_t inbox_total = 0;
};

struct EnablingInputs {
  Surface surface = Surface::Starting;
  bool has_selection = false;
  bool narrow = false;
  std::optional<PageTotals> page;  // the cached inbox page, when there is one
  bool detail_shown = false;       // the detail page shows the selected notification itself
};

struct Enabling {
  std::string_view action;
  bool enabled;
};

// Every window action whose enabling follows from state, in the order the window adds them; the
// actions that are always enabled are listed too.
inline constexpr std::size_t kEnablingCount = 17;
std::array<Enabling, kEnablingCount> action_enabling(const EnablingInputs& in);

}  // namespace nimbet::ui::window
