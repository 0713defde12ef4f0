// The window's keyboard shortcuts: the accelerator table set on the application, the
// direction-dependent accelerator of close-detail, and the sections of the shortcuts dialog.
#pragma once

#include <adwaita.h>

#include <array>
#include <span>
#include <string>

namespace nimbet::ui::window {

struct WindowAccelerator {
  const char* action;  // a window action
  std::array<const char*, 3> accels;  // null-terminated
};

// Set on the application as accelerators of "win.{action}", in this order. Escape, which
// cancels a sign-in, is not among them: it is bound on the signed-out page only, so that it never
// reaches past an open dialog or menu.
extern const std::array<WindowAccelerator, 7> kWindowAccelerators;

enum class ShortcutKind { WindowAction, AppAction, Accelerator };

struct ShortcutRow {
  const char* title_key;
  ShortcutKind kind;
  const char* target;  // an action name, or accelerator text as shown
};

struct ShortcutSection {
  const char* title_key;
  std::span<const ShortcutRow> rows;
};

extern const std::array<ShortcutSection, 3> kShortcutSections;

// The accelerator text a row shows: the application's current accelerators of its action, space
// separated, or the row's own text.
std::string shortcut_accelerators(GtkApplication* app, const ShortcutRow& row);

// A new shortcuts dialog listing `kShortcutSections` with the application's current accelerators.
AdwDialog* build_shortcuts_dialog(GtkApplication* app);

}  // namespace nimbet::ui::window
