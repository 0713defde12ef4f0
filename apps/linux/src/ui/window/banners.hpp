// The window's banners (desktop alerts off, an update offered) and its toasts, with the one tracked
// failure toast of the history actions.
#pragma once

#include <adwaita.h>

#include <functional>
#include <optional>
#include <string>

#include "error.hpp"
#include "ports/alerting.hpp"
#include "ui/inbox_action.hpp"
#include "ui/window.hpp"

namespace nimbet::ui::window {

// Recomputes both banners.
void refresh_banners(NimbetWindow* self);
// The newer version that the last good manifest offers, or none.
void set_available_update(NimbetWindow* self, std::optional<std::string> version);
// Where the window reads whether desktop alerts are off (no desktop entry for the application).
void set_alerting_source(NimbetWindow* self, std::function<ports::AlertingState()> read);
// The alert banner and an open about dialog follow the alerting state read now.
void show_alerting(NimbetWindow* self);

// What the banners' buttons do (the launcher installation, the download page); the handlers hold
// the window weakly.
void connect_alert_banner_button(NimbetWindow* self, std::function<void()> pressed);
void connect_update_banner_button(NimbetWindow* self, std::function<void()> pressed);

// Translates the key, shows it as a toast over the window and returns the toast (owned by the
// overlay).
AdwToast* show_toast(NimbetWindow* self, const char* key);
// The failure toast of a history action; nothing for an authentication failure.
void report_action_failure(NimbetWindow* self, const NimbetError& error, InboxAction kind);

// The message key of a history action's failure toast.
const char* failure_toast_key(InboxAction kind);
// The update banner's title for a version: isolated, its last word bound.
std::string update_banner_title(const std::string& version);

}  // namespace nimbet::ui::window
