// The session surfaces of the main window: which page each session view shows, the sign-in footer
// and its waiting text, the three session actions, and what leaving the signed-in state resets.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ports/session_view.hpp"
#include "session.hpp"
#include "ui/window.hpp"
#include "ui/window/enabling.hpp"

namespace nimbet::ui::window {

// What a session view asks the window to show.
struct SurfaceView {
  Surface surface = Surface::Starting;
  std::optional<std::string_view> notice;  // SignedOut: a message key
  std::optional<DeviceCode> code;          // SigningIn: once the service issued it
};

// The page of `surfaces` and of `footer` for a surface.
const char* surface_page(Surface surface);
const char* footer_page(Surface surface);

// The waiting label's visible text (code and address isolated) and its accessible label (the same
// words without isolate characters).
struct WaitingText {
  std::string text;
  std::string accessible;
};
WaitingText waiting_text(const SurfaceView& view);
// The same from the two translated texts (the approval text with "{code}" and "{address}").
WaitingText waiting_text(const SurfaceView& view, std::string_view approve, std::string_view waiting);

// Switches the window to the view's surface and brings everything that depends on being signed in
// into line.
void show_session(NimbetWindow* self, const SurfaceView& view);

// The surface of a session view.
SurfaceView surface_view(const ports::SessionView& view);
// `show_session` for a view of the session handle.
void apply_session_state(NimbetWindow* self, const ports::SessionView& view);

// The session actions; each handler runs only while the window exists.
void install_log_in_action(NimbetWindow* self, std::function<void()> on_log_in);
void install_cancel_log_in_action(NimbetWindow* self, std::function<void()> on_cancel_log_in);
void install_retry_unlock_action(NimbetWindow* self, std::function<void()> on_retry_unlock);
// The stored credential is being read: the retry button's busy page, retry-unlock disabled.
void show_unlock_busy(NimbetWindow* self);

}  // namespace nimbet::ui::window
