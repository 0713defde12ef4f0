// The main window's size and maximized state across runs: restored once at attach, the size written
// at most once per 400 ms while neither maximized nor fullscreen, the maximized state at once.
#pragma once

#include <memory>

#include "ports/window_port.hpp"
#include "ui/window.hpp"

namespace nimbet::ui::window {

// How long the size waits before it is written; later changes only replace the pending size.
inline constexpr unsigned kSizeWriteDelayMs = 400;

// Reads the stored geometry into the window and starts recording changes through the port.
void restore_geometry(NimbetWindow* self, const std::shared_ptr<ports::WindowPort>& port);

}  // namespace nimbet::ui::window
