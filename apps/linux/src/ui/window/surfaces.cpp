// Session surfaces: the page per view, the footer, the notice and waiting labels, the session
// actions, and the reset when the user is not signed in.
#include "ui/window/surfaces.hpp"

#include <glib/gi18n-lib.h>

#include <memory>
#include <utility>

#include "glib/ref.hpp"
#include "i18n.hpp"
#include "ports/window_port.hpp"
#include "ui/window/core_mirror.hpp"
#include "ui/window/private.hpp"

namespace nimbet::ui::window {

// Turns a session view into what the window shows. A view from the session handle enters through
// `apply_session_state`, is converted by `surface_view`, and `show_session` then switches pages,
// labels, actions and focus in a fixed order. The window's stored surface tells it whether a
// surface is being entered or only updated, and a notification id stored there waits for the
// signed-in surface. The session actions share one installer, which ties each handler to the
// window without keeping the window alive.
const char* surface_page(Surface surface) {
  switch (surface) {
    case Surface::Starting:
      return "starting";
    case Surface::Locked:
      return "locked";
    case Surface::SignedOut:
    case Surface::SigningIn:
      return "signed-out";
    case Surface::SignedIn:
      return "signed-in";
    case Surface::Unavailable:
      return "unavailable";
  }
  // Reached only with a value outside the enumerators; without a `default`, compiler switch
  // warnings can still report an enumerator that has no case.
  return "starting";
}

const char* footer_page(Surface surface) { return surface == Surface::SigningIn ? "waiting" : "sign-in"; }

WaitingText waiting_text(const SurfaceView& view) {
  return waiting_text(view, _("session_authorizing_approve_elsewhere"), _("session_authorizing_waiting"));
}

// Until a code is issued, signing in shows the plain waiting text. With approve "Enter {code} at
// {address}", code "AB" and address "x.test", the accessible text is "Enter AB at x.test".
WaitingText waiting_text(const SurfaceView& view, std::string_view approve, std::string_view waiting) {
  if (view.surface == Surface::SigningIn && view.code) {
    const auto& code = view.code->user_code;
    const auto& address = view.code->verification_uri;
    std::string plain = i18n::fill_placeholder(i18n::fill_placeholder(approve, "{code}", code), "{address}",
                                               address);
    return {i18n::fill_code_and_address(approve, code, address), std::move(plain)};
  }
  // Other surfaces end here too, so a code from an earlier sign-in does not stay in the label.
  return {std::string(waiting), std::string(waiting)};
}

namespace {

// The Cancel button of the waiting footer.
GtkWidget* cancel_button(NimbetWindow* self) {
  GtkWidget* page = gtk_stack_get_child_by_name(children(self).footer, "waiting");
  // Cancel is found by position: a widget placed after it on the waiting page would be returned
  // instead.
  return page ? gtk_widget_get_last_child(page) : nullptr;
}

// The sign-in button had the focus and is gone with its page: the focus goes to Cancel, where
// Escape cancels too.
void focus_cancel(NimbetWindow* self) {
  GtkWidget* cancel = cancel_button(self);
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(self));
  GtkWidget* waiting = gtk_stack_get_child_by_name(children(self).footer, "waiting");
  // Focus that is already inside the waiting page is left where it is.
  if (cancel && (!focus || !gtk_widget_is_ancestor(focus, waiting))) gtk_widget_grab_focus(cancel);
}

// The error text takes the first focus with nothing selected: GTK selects the whole text of a
// selectable label that takes the focus, and would do so when the window first moves its focus.
void focus_unavailable_detail(NimbetWindow* self) {
  GtkLabel* detail = children(self).unavailable_detail;
  gtk_widget_grab_focus(GTK_WIDGET(detail));
  // Must follow the grab, which is what makes the selection.
  gtk_label_select_region(detail, 0, 0);
}

// Runs for each view that is not signed in, not only on the change, so every step here has to bear
// repeating.
void leave_signed_in(NimbetWindow* self, Surface surface) {
  auto& s = state(self);
  auto& c = children(self);
  if (s.preferences) adw_dialog_close(s.preferences);
  adw_navigation_split_view_set_show_content(c.inbox_split, FALSE);
  release_tracked_toast(self, true);
  gtk_search_bar_set_search_mode(c.search_bar, FALSE);
  // The filter is reset before the refresh, so that the refresh already sees it cleared.
  if (const auto port = s.port) {
    port->reset_inbox_filter();
    refresh_from_core(self);
  }
  // A notification opened during start-up or while locked waits for the signed-in surface; any
  // other surface drops it.
  if (surface != Surface::Starting && surface != Surface::Locked) s.pending_open.reset();
}

// Owned by the signal connection. The window holds the action, so a strong reference back to it
// would be a cycle that keeps both alive.
struct SessionAction {
  glib::WeakRef<NimbetWindow> window;
  std::function<void()> handler;
};

void install_session_action(NimbetWindow* self, const char* name, std::function<void()> handler) {
  auto action = glib::Ref<GSimpleAction>::adopt(g_simple_action_new(name, nullptr));
  g_signal_connect_data(
      action.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
        auto* a = static_cast<SessionAction*>(data);
        if (auto w = a->window.lock(); w && a->handler) a->handler();
      }),
      new SessionAction{glib::WeakRef<NimbetWindow>(self), std::move(handler)},
      +[](gpointer d, GClosure*) { delete static_cast<SessionAction*>(d); }, GConnectFlags{});
  // The map takes its own reference and replaces an action of the same name.
  g_action_map_add_action(G_ACTION_MAP(self), G_ACTION(action.get()));
  sync_actions(self);
}

}  // namespace

void show_session(NimbetWindow* self, const SurfaceView& view) {
  auto& s = state(self);
  auto& c = children(self);
  // Read before the stored surface is overwritten. A second SigningIn view, bringing the code,
  // then updates the label without moving the focus.
  const Surface previous = s.surface;
  // 1.
  s.surface = view.surface;
  // 2, 3.
  gtk_stack_set_visible_child_name(c.surfaces, surface_page(view.surface));
  gtk_stack_set_visible_child_name(c.footer, footer_page(view.surface));
  // 4.
  if (view.surface == Surface::SignedOut && view.notice) {
    // gettext needs a terminated string, which a string_view does not promise. The temporary lives
    // until the call ends, even if gettext returns its argument.
    gtk_label_set_text(c.notice_label, _(std::string(*view.notice).c_str()));
    gtk_widget_set_visible(GTK_WIDGET(c.notice_label), TRUE);
  } else {
    gtk_widget_set_visible(GTK_WIDGET(c.notice_label), FALSE);
  }
  // 5.
  const auto waiting = waiting_text(view);
  gtk_label_set_text(c.waiting_label, waiting.text.c_str());
  gtk_accessible_update_property(GTK_ACCESSIBLE(c.waiting_label), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 waiting.accessible.c_str(), -1);
  // 6.
  gtk_stack_set_visible_child_name(c.retry_content, "idle");
  // 8.
  if (view.surface != Surface::SignedIn) leave_signed_in(self, view.surface);
  // A new session's list starts at its top, whatever the last one's was scrolled to.
  if (view.surface == Surface::SignedIn && previous != Surface::SignedIn) inbox_pane::start_at_top(c.inbox_pane);
  // 7, 11, 12.
  sync_actions(self);
  // The focus moves after the actions are synced, because a button whose action is disabled cannot
  // take it.
  if (view.surface == Surface::SigningIn && previous != Surface::SigningIn) focus_cancel(self);
  if (view.surface == Surface::Unavailable && previous != Surface::Unavailable) focus_unavailable_detail(self);
  // 13.
  if (view.surface == Surface::SignedIn && s.pending_open) {
    // Emptied before opening, so a nested or later call does not open the same notification again.
    const auto id = *std::exchange(s.pending_open, std::nullopt);
    open_notification(self, id);
  }
}

// The notice is only a view of text held elsewhere, so the result must not outlive that text.
SurfaceView surface_view(const ports::SessionView& view) {
  using Kind = ports::SessionView::Kind;
  SurfaceView v;
  switch (view.kind) {
    case Kind::Starting: v.surface = Surface::Starting; break;
    case Kind::Locked: v.surface = Surface::Locked; break;
    case Kind::SignedOut: v.surface = Surface::SignedOut; break;
    case Kind::SigningIn: v.surface = Surface::SigningIn; break;
    case Kind::SignedIn: v.surface = Surface::SignedIn; break;
    case Kind::Unavailable: v.surface = Surface::Unavailable; break;
  }
  v.notice = view.notice;
  v.code = view.code;
  return v;
}

void apply_session_state(NimbetWindow* self, const ports::SessionView& view) {
  show_session(self, surface_view(view));
  // Told last, when the window already shows the new surface.
  if (const auto& told = state(self).on_session_applied) told(state(self).surface);
}

void install_log_in_action(NimbetWindow* self, std::function<void()> on_log_in) {
  install_session_action(self, "log-in", std::move(on_log_in));
}

void install_cancel_log_in_action(NimbetWindow* self, std::function<void()> on_cancel_log_in) {
  install_session_action(self, "cancel-log-in", std::move(on_cancel_log_in));
}

void install_retry_unlock_action(NimbetWindow* self, std::function<void()> on_retry_unlock) {
  install_session_action(self, "retry-unlock", std::move(on_retry_unlock));
}

// Lasts until the next `show_session`, which puts the idle page back and syncs the actions.
void show_unlock_busy(NimbetWindow* self) {
  gtk_stack_set_visible_child_name(children(self).retry_content, "busy");
  set_action_enabled(self, "retry-unlock", false);
}

}  // namespace nimbet::ui::window
