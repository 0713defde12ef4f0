// The application's one main window: the session surfaces, the signed-in layout of facet pane,
// inbox pane and detail page, the banners and toasts, the window actions with their enabling and
// the dialogs it opens, one of each kind at a time.
#pragma once

#include <adwaita.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

G_BEGIN_DECLS
#define NIMBET_TYPE_WINDOW (nimbet_window_get_type())
G_DECLARE_FINAL_TYPE(NimbetWindow, nimbet_window, NIMBET, WINDOW, AdwApplicationWindow)
G_END_DECLS

namespace nimbet::ui::window {

// Creates the window of `app` and sets the window accelerators on the application.
NimbetWindow* build_window(GtkApplication* app);

// Sets the enabled state of a window action; an unknown name does nothing.
void set_action_enabled(NimbetWindow* self, const char* name, bool enabled);

// The notification ids selected in the inbox list.
void set_selection(NimbetWindow* self, std::vector<std::int64_t> ids);
std::span<const std::int64_t> selection(NimbetWindow* self);
// Rebuilds the detail page's child for the current selection.
void refresh_detail_body(NimbetWindow* self);

// Opens one notification in the detail page.
void open_notification(NimbetWindow* self, std::int64_t id);
// The application action's way in: opens now, keeps the id while the session is still being read,
// or drops it.
void route_open_notification(NimbetWindow* self, std::int64_t id);
// The id kept by `route_open_notification`, if any.
std::optional<std::int64_t> pending_notification(NimbetWindow* self);

void focus_search(NimbetWindow* self);

void present_preferences(NimbetWindow* self);
void present_about(NimbetWindow* self);
void present_shortcuts(NimbetWindow* self);
void present_help(NimbetWindow* self);

// The shell tier the breakpoints chose.
enum class Tier : std::uint8_t { Wide, Medium, Narrow };
Tier tier(NimbetWindow* self);
Tier tier_of(const char* shell_tier);

}  // namespace nimbet::ui::window
