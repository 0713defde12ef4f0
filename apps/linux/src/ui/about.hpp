// The about dialog: the application's icon, name and version, the help page and a pre-filled support
// mail, the acknowledgements page and a block of diagnostics the user can copy. The window presents
// one at a time and tells it when the desktop entry appears or goes.
//
//   auto* dialog = nimbet::ui::about::new_dialog(app.browser, alerting_on);
//   adw_dialog_present(ADW_DIALOG(dialog), GTK_WIDGET(window));
//   nimbet::ui::about::set_desktop_entry(dialog, true);   // the "Desktop entry" line follows
#pragma once

#include <adwaita.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ui/acknowledgements.hpp"

G_BEGIN_DECLS
#define NIMBET_TYPE_ABOUT_DIALOG (nimbet_about_dialog_get_type())
G_DECLARE_FINAL_TYPE(NimbetAboutDialog, nimbet_about_dialog, NIMBET, ABOUT_DIALOG, AdwDialog)
G_END_DECLS

namespace nimbet::seams {
class Browser;
}

namespace nimbet::ui::about {

// A new dialog (floating) over the host's facts, with the program's built-in inventories.
NimbetAboutDialog* new_dialog(std::shared_ptr<seams::Browser> browser, bool desktop_entry_installed);
// The same with other inventories.
NimbetAboutDialog* new_dialog(std::shared_ptr<seams::Browser> browser, bool desktop_entry_installed,
                              std::span<const std::string_view> inventories);

// Rebuilds the diagnostics text from the context and shows it; nothing without a context.
void refresh_diagnostics(NimbetAboutDialog* self);
// Writes the desktop-entry flag into the context and refreshes when it changed; false when nothing
// changed or there is no context.
bool set_desktop_entry(NimbetAboutDialog* self, bool installed);
// The text the diagnostics block shows (and the support mail carries).
const std::string& diagnostics(NimbetAboutDialog* self);

// Opens an address with the browser in a main-loop task; when nothing opens it and the dialog still
// exists, the fallback address is offered for copying.
void open_link(NimbetAboutDialog* self, std::string address, std::optional<std::string> fallback = {});

// Fills the acknowledgements list on first use, then shows its page.
void show_acknowledgements(NimbetAboutDialog* self);
// The page of one component: version, links, licence name and text.
AdwNavigationPage* build_licence_page(NimbetAboutDialog* self, const Acknowledgement& entry);
// A row that shows the shortened address and opens the full one.
AdwActionRow* link_row(NimbetAboutDialog* self, const char* title, const std::string& address);

}  // namespace nimbet::ui::about
