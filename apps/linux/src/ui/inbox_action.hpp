// The history action of the inbox that a failure belongs to.
#pragma once

#include <cstdint>

namespace nimbet::ui {

enum class InboxAction : std::uint8_t { Delete, MarkAllRead, ClearAll };

}  // namespace nimbet::ui
