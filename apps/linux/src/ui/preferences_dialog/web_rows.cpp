// The account's web pages in the preferences dialog: the three rows, how they are drawn from the
// application's web-link state and the fetched account, the hand-off that opens a page, and the
// account fetch.
#include <glib/gi18n-lib.h>

#include <string>
#include <utility>

#include "glib/ref.hpp"
#include "i18n.hpp"
#include "models/web_links.hpp"
#include "nimbet.hpp"
#include "ui/preferences_dialog/private.hpp"

namespace nimbet::ui::preferences {
namespace {

using WeakDialog = glib::WeakRef<NimbetPreferencesDialog>;

constexpr WebSettingsTarget kTargets[] = {WebSettingsTarget::Account, WebSettingsTarget::Sources,
                                          WebSettingsTarget::Destinations};

const char* title_key(WebSettingsTarget target) {
  switch (target) {
    case WebSettingsTarget::Account: return N_("settings_web_account");
    case WebSettingsTarget::Sources: return N_("settings_web_sources");
    case WebSettingsTarget::Destinations: return N_("settings_web_destinations");
  }
  return N_("settings_web_account");
}

Task<void> hand_off(std::shared_ptr<ports::PreferencesPort> port, WeakDialog weak,
                    std::shared_ptr<models::WebLinks> links, WebSettingsTarget target) {
  auto address = co_await port->core()->web_handoff(target);
  if (address) {
    glib::Ref<GtkWindow> parent;
    if (auto d = weak.lock()) {
      GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(d.get()));
      if (root && GTK_IS_WINDOW(root)) parent = glib::Ref<GtkWindow>::share(GTK_WINDOW(root));
    }
    auto opened = co_await port->open_uri(std::move(*address), std::move(parent));
    links->finish(target, !opened);
  } else {
    // An authentication failure is the session surfaces' business: the row shows no note for it.
    links->finish(target, !address.error().is_auth_failure());
  }
  if (auto d = weak.lock()) apply_server_settings(d.get());
}

void open_web_page(NimbetPreferencesDialog* self, WebSettingsTarget target) {
  auto& s = state(self);
  if (!s.parts.port) return;
  if (!s.parts.port->web_links()->mark_opening(target)) return;
  apply_server_settings(self);
  spawn(s.parts.port->executor(), hand_off(s.parts.port, WeakDialog(self), s.parts.port->web_links(), target));
}

Task<void> fetch_account(std::shared_ptr<ports::PreferencesPort> port, WeakDialog weak,
                         std::shared_ptr<models::AccountModel> account) {
  auto fetched = co_await port->core()->fetch_account();
  if (!fetched) co_return;
  auto d = weak.lock();
  if (!d) co_return;
  account->set(std::move(*fetched));
  apply_server_settings(d.get());
}

}  // namespace

void build_web_rows(NimbetPreferencesDialog* self) {
  auto& s = state(self);
  WeakDialog weak(self);
  for (WebSettingsTarget target : kTargets) {
    auto* row = ADW_ACTION_ROW(adw_action_row_new());
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), _(title_key(target)));
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    adw_action_row_set_subtitle_lines(row, 0);
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), TRUE);
    auto* holder = ADW_BIN(adw_bin_new());
    gtk_widget_set_valign(GTK_WIDGET(holder), GTK_ALIGN_CENTER);
    adw_action_row_add_suffix(row, GTK_WIDGET(holder));
    glib::connect<AdwActionRow>(row, "activated", [weak, target](AdwActionRow*) {
      if (auto d = weak.lock()) open_web_page(d.get(), target);
    });
    adw_preferences_group_add(children(self).web_group, GTK_WIDGET(row));
    s.web_rows.push_back(WebRow{row, holder, target});
  }
}

void render_web_rows(NimbetPreferencesDialog* self) {
  auto& s = state(self);
  if (!s.parts.port) return;
  for (const WebRow& w : s.web_rows) {
    const models::WebLinkState link = s.parts.port->web_links()->state(w.target);

    GtkWidget* icon = nullptr;
    if (link == models::WebLinkState::Opening) {
      icon = adw_spinner_new();
      gtk_widget_set_size_request(icon, 16, 16);
    } else {
      icon = gtk_image_new_from_icon_name("adw-external-link-symbolic");
    }
    adw_bin_set_child(w.holder, icon);

    std::optional<std::string> name;
    if (w.target == WebSettingsTarget::Account) name = s.account->title();
    const std::string title = name ? i18n::isolate(*name) : std::string(_(title_key(w.target)));
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(w.row), title.c_str());

    std::string subtitle;
    if (link == models::WebLinkState::Failed) {
      subtitle = _("settings_web_failed");
    } else if (w.target == WebSettingsTarget::Account) {
      if (auto text = s.account->subtitle()) {
        const bool rtl = gtk_widget_get_default_direction() == GTK_TEXT_DIR_RTL;
        subtitle = std::string(rtl ? i18n::kRlm : i18n::kLrm) + *text;
      }
    }
    adw_action_row_set_subtitle(w.row, subtitle.c_str());
  }
}

void start_account_task(NimbetPreferencesDialog* self) {
  auto& s = state(self);
  if (!s.parts.port || !s.parts.port->core()) return;
  spawn(s.parts.port->executor(), fetch_account(s.parts.port, WeakDialog(self), s.account));
}

}  // namespace nimbet::ui::preferences
