// Closing the main window and quitting the application: whether to ask first, the confirmation
// dialog with its "remember" box, and how its answer is carried out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "ports/residency.hpp"
#include "ports/window_port.hpp"
#include "ui/window.hpp"


namespace nimbet::ui::window {

enum class QuitDialog : std::uint8_t { None, Resident, Leaving };

// Which dialog closing (`quitting` false) or quitting asks, given the residency record (resident and
// signed in) and the `confirm-before-quitting` choice.
QuitDialog quit_decision(const ports::Residency& residency, bool confirm, bool quitting);

// What one answer of the dialog asks for.
struct QuitFlags {
  bool remember = false;
  bool open_preferences = false;
  bool quit = false;
  bool operator==(const QuitFlags&) const = default;
};
// The flags of a response id; the box counts only with "settings" and "quit".
QuitFlags quit_flags(std::string_view response, bool remember_active);

// The residency record the quit flow reads (shared with the shell's tasks).
void set_residency(NimbetWindow* self, std::shared_ptr<ports::Residency> residency);

// True: the caller may close or quit at once. False: a dialog is open and carries out the answer.
bool confirm_quit(NimbetWindow* self, bool quitting, const std::shared_ptr<ports::WindowPort>& port);

// In order: remember (confirmation off, synced), open the preferences, quit the application.
void handle_quit_response(NimbetWindow* self, QuitFlags flags, ports::WindowPort* port);

// Stops the window's close exactly when `confirm_quit` opened a dialog; `port` is read at each close.
void connect_close_request(NimbetWindow* self, std::function<std::shared_ptr<ports::WindowPort>()> port);

// The application action quit: the first main window asks; without one the application quits.
void quit_action(GtkApplication* application, const std::shared_ptr<ports::WindowPort>& port);

}  // namespace nimbet::ui::window
