// Banners and toasts of the main window.
#include "ui/window/banners.hpp"

#include <glib/gi18n-lib.h>

#include <utility>

#include "glib/ref.hpp"
#include "i18n.hpp"
#include "ui/window/private.hpp"

namespace nimbet::ui::window {

std::string update_banner_title(const std::string& version) {
  // The directional isolate keeps the version's digits and dots in order inside a right-to-left
  // translation, and the closing mark ends its effect on the text after it.
  std::string isolated = std::string(i18n::kFsi) + version + std::string(i18n::kPdi);
  // The placeholder is filled before the last word is bound, so a version standing at the end of
  // the sentence is itself the word that gets bound.
  return i18n::bind_last_word(i18n::fill_placeholder(_("update_available_banner"), "{version}", isolated));
}

void bind_alert_banner_title(NimbetWindow* self) {
  auto* banner = children(self).alert_banner;
  // Works on the title the banner already has, so it must run after that title is set. The new
  // string is complete before the setter replaces the old one.
  adw_banner_set_title(banner, i18n::bind_last_word(adw_banner_get_title(banner)).c_str());
}

void refresh_banners(NimbetWindow* self) {
  auto& s = state(self);
  auto& c = children(self);
  if (s.update_version) adw_banner_set_title(c.update_banner, update_banner_title(*s.update_version).c_str());
  // Only EntryAbsent counts as off; Unknown, the answer without a source, does not raise the
  // banner.
  const bool alerting_off = alerting_state(self) == ports::AlertingState::EntryAbsent;
  adw_banner_set_revealed(c.alert_banner, alerting_off);
  // At most one of the two banners is revealed and the alert wins. With a version set and the
  // entry absent only the alert shows; once the entry exists, the next refresh swaps them.
  adw_banner_set_revealed(c.update_banner, s.update_version.has_value() && !alerting_off);
}

void set_available_update(NimbetWindow* self, std::optional<std::string> version) {
  state(self).update_version = std::move(version);
  refresh_banners(self);
}

ports::AlertingState alerting_state(NimbetWindow* self) {
  const auto& read = state(self).alerting;
  // The source is asked on each call and its answer is not cached, so callers see the state of the
  // moment.
  return read ? read() : ports::AlertingState::Unknown;
}

void set_alerting_source(NimbetWindow* self, std::function<ports::AlertingState()> read) {
  // Storing the source does not touch the banners; they follow at the next `refresh_banners` or
  // `show_alerting`.
  state(self).alerting = std::move(read);
}

void show_alerting(NimbetWindow* self) {
  auto& s = state(self);
  refresh_banners(self);
  // Unknown is passed to the about dialog as an existing entry, in line with the hidden banner.
  const bool entry = alerting_state(self) != ports::AlertingState::EntryAbsent;
  if (s.about && s.about_entry_changed) s.about_entry_changed(s.about, entry);
}

namespace {

void connect_button(AdwBanner* banner, std::function<void()> pressed) {
  glib::connect<AdwBanner>(banner, "button-clicked", [pressed = std::move(pressed)](AdwBanner*) { pressed(); });
}

}  // namespace

void connect_alert_banner_button(NimbetWindow* self, std::function<void()> pressed) {
  connect_button(children(self).alert_banner, std::move(pressed));
}

void connect_update_banner_button(NimbetWindow* self, std::function<void()> pressed) {
  connect_button(children(self).update_banner, std::move(pressed));
}

AdwToast* show_toast(NimbetWindow* self, const char* key) {
  AdwToast* toast = adw_toast_new(_(key));
  // A translation may hold "&" or "<": the text is never markup.
  adw_toast_set_use_markup(toast, FALSE);
  // The overlay takes over the only reference, so a caller that wants to keep the toast must take
  // its own, as `report_action_failure` does.
  adw_toast_overlay_add_toast(children(self).toasts, toast);
  return toast;
}

const char* failure_toast_key(InboxAction kind) {
  switch (kind) {
    case InboxAction::Delete:
      // N_ only marks the key for extraction; the translation happens in `show_toast`.
      return N_("action_delete_failed");
    case InboxAction::MarkAllRead:
      return N_("action_mark_all_read_failed");
    case InboxAction::ClearAll:
      return N_("action_clear_all_failed");
  }
  return N_("action_delete_failed");
}

void release_tracked_toast(NimbetWindow* self, bool dismiss) {
  auto& t = state(self).tracked;
  // The slot is emptied before the dismissal because dismissing emits "dismissed" at once: the
  // handler from `report_action_failure` then finds no kind and does not release a second time.
  t.kind.reset();
  if (AdwToast* toast = std::exchange(t.toast, nullptr)) {
    if (dismiss) adw_toast_dismiss(toast);
    // Drops the reference taken when the toast was tracked, after the dismissal, so the toast
    // outlives its own signal.
    g_object_unref(toast);
  }
}

void report_action_failure(NimbetWindow* self, const NimbetError& error, InboxAction kind) {
  if (error.is_auth_failure()) return;
  auto& t = state(self).tracked;
  const std::uint64_t generation = t.next_generation++;
  AdwToast* toast = show_toast(self, failure_toast_key(kind));
  // The toast that was there runs to its end on the overlay.
  release_tracked_toast(self);
  t.generation = generation;
  t.kind = kind;
  t.toast = ADW_TOAST(g_object_ref(toast));
  glib::WeakRef<NimbetWindow> weak(self);
  glib::connect<AdwToast>(toast, "dismissed", [weak, generation, kind](AdwToast*) {
    auto w = weak.lock();
    if (!w) return;
    auto& slot = state(w.get()).tracked;
    // An older toast can end while a newer one is tracked. If two deletes fail with generations 4
    // and 5, the end of toast 4 finds 5 in the slot and leaves it alone.
    if (slot.kind == kind && slot.generation == generation) release_tracked_toast(w.get());
  });
}

}  // namespace nimbet::ui::window
