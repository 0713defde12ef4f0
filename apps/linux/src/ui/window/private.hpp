// The main window's private data: its bound template children and the state its files share.
// Only the window's own files include this.
#pragma once

#include <adwaita.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ports/alerting.hpp"
#include "ui/class_registration.hpp"
#include "ui/facets.hpp"
#include "ui/inbox.hpp"
#include "ui/inbox_action.hpp"
#include "ui/window.hpp"
#include "ui/window/enabling.hpp"

namespace nimbet::ports {
class WindowPort;
struct Residency;
}  // namespace nimbet::ports
namespace nimbet::seams {
class Browser;
}

namespace nimbet::ui::window {

struct MirrorState;

// The 20 template children bound to the class, in binding order.
struct Children {
  AdwToastOverlay* toasts;
  GtkStack* surfaces;
  GtkStack* footer;
  GtkLabel* notice_label;
  GtkLabel* waiting_label;
  GtkStack* retry_content;
  GtkLabel* unavailable_detail;
  AdwOverlaySplitView* facet_split;
  AdwNavigationSplitView* inbox_split;
  AdwBin* detail_body;
  GtkButton* delete_button;
  AdwWindowTitle* inbox_title;
  NimbetInboxPane* inbox_pane;
  NimbetFacetPane* facet_pane;
  GtkToggleButton* facets_toggle;
  AdwNavigationPage* inbox_page;
  GtkSearchBar* search_bar;
  GtkSearchEntry* search_entry;
  AdwBanner* alert_banner;
  AdwBanner* update_banner;
};

// The window's one failure toast of the history actions.
struct TrackedToast {
  std::uint64_t next_generation = 0;
  std::uint64_t generation = 0;
  std::optional<InboxAction> kind;
  AdwToast* toast = nullptr;  // owned
};

struct State {
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();

  // What the window is given of the running application, from `attach_core` on.
  std::shared_ptr<ports::WindowPort> port;
  // What the window mirrors of the core and its day clock (ui/window/core_mirror.hpp).
  std::unique_ptr<MirrorState> mirror;

  // The surface of the last applied session view.
  Surface surface = Surface::Starting;
  // The totals of the inbox page the window shows, once there is one.
  std::optional<PageTotals> page_totals;
  // The detail page shows the selected notification itself.
  bool detail_shown = false;

  // The pending notification id to open once signed in.
  std::optional<std::int64_t> pending_open;
  // The notification ids selected in the inbox list.
  std::vector<std::int64_t> selection;
  // Refresh the detail body when the detail page has been hidden.
  bool refresh_detail_when_hidden = false;
  // A key that moves the focus (Tab, an arrow) is down: the focus it moves is the user's choice.
  bool focus_key_down = false;

  Tier tier = Tier::Wide;
  std::string shell_tier;
  bool facets_shown = true;
  bool mute_facets_persistence = false;
  int base_width_request = 0;
  int base_detail_width_request = 0;

  // The open dialogs, one of each kind (owned references, dropped on "closed").
  AdwDialog* preferences = nullptr;
  AdwDialog* about = nullptr;
  AdwDialog* shortcuts = nullptr;

  // The residency record the quit flow reads (Resident, signed in).
  std::shared_ptr<ports::Residency> residency;
  // The last size seen while resizing and not yet written, and whether its timer runs.
  std::optional<std::pair<int, int>> pending_size;
  bool size_timer_armed = false;

  // Banners.
  std::optional<std::string> update_version;
  // Reads the application's alerting state; none until the activation gives it.
  std::function<ports::AlertingState()> alerting;
  TrackedToast tracked;

  // The browser, also without a started core.
  std::shared_ptr<seams::Browser> browser;
  // Told the surface of every applied session view.
  std::function<void(Surface)> on_session_applied;
  // Builds the about dialog, whether the desktop entry is installed given; and tells an open one
  // when that changes.
  std::function<AdwDialog*(bool desktop_entry)> make_about;
  std::function<void(AdwDialog* about, bool desktop_entry)> about_entry_changed;
  // Builds the preferences dialog once the core runs, and reloads the local rows of an open one.
  std::function<AdwDialog*()> make_preferences;
  std::function<void(AdwDialog* preferences)> reload_preferences;
};

using Private = PrivateData<Children, State>;

Private& private_of(NimbetWindow* self);
inline Children& children(NimbetWindow* self) { return private_of(self).children; }
inline State& state(NimbetWindow* self) { return private_of(self).state(); }

// Applies the enabled table to every window action.
void sync_actions(NimbetWindow* self);
// Adds one parameterless (or typed) window action whose handler holds the window weakly.
void add_action(NimbetWindow* self, const char* name, const char* parameter_type,
                void (*handler)(NimbetWindow*, GVariant*));
// Adds the 14 window actions of construction (toggle-filters last).
void add_window_actions(NimbetWindow* self);
// close-detail: a non-empty selection outside the narrow tier.
void sync_close_detail(NimbetWindow* self);
// Hands the selection and whether the detail shows beside the list to the inbox pane.
void sync_pane_selection(NimbetWindow* self);

// Sets the accelerators of the window actions on the application.
void set_window_accelerators(GtkApplication* app);
// close-detail's accelerator by the window's text direction.
void set_close_detail_accel(NimbetWindow* self);

// Closes and forgets the open dialogs (at dispose).
void release_dialogs(NimbetWindow* self);
// Empties the tracked-toast slot, dismissing its toast when `dismiss` is set.
void release_tracked_toast(NimbetWindow* self, bool dismiss = false);
// The application's alerting state as the window reads it: Unknown without a source.
ports::AlertingState alerting_state(NimbetWindow* self);
// The alert banner's translated title with its last word bound (at construction).
void bind_alert_banner_title(NimbetWindow* self);

// Escape cancels a running sign-in while the focus is on the signed-out page.
void add_sign_in_escape(NimbetWindow* self, GtkWidget* signed_out_page);

// Opens `dialog` (a new one) over the window, keeping it in `slot` until it is closed.
void present_in_slot(NimbetWindow* self, AdwDialog** slot, AdwDialog* dialog);

}  // namespace nimbet::ui::window
