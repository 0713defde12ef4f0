// The about dialog's class: its template and bound children, the version line and diagnostics, the
// help and support rows with the support-unavailable alert, and the copy button.
#include "ui/about.hpp"

#include <glib/gi18n-lib.h>

#include <utility>

#include "build_config.h"
#include "glib/main_context_executor.hpp"
#include "glib/ref.hpp"
#include "i18n.hpp"
#include "seams/browser.hpp"
#include "task/task.hpp"
#include "ui/about/private.hpp"
#include "ui/acknowledgements_data.hpp"
#include "ui/links.hpp"

// Defines the dialog's GObject class and the actions behind its rows and buttons. Creating an
// instance first builds its state and template, then connects the signals; only after that does
// `new_dialog` put the browser, inventories and diagnostics context into the state. The
// diagnostics text is rebuilt from that context and shared by the label, the copy button and the
// support mail. Links leave through `open_link`, which starts a task that holds the dialog only
// weakly, so a slow launch does not keep a closed dialog alive.
struct _NimbetAboutDialog {
  AdwDialog parent_instance;
};

namespace nimbet::ui::about {
namespace {

// One record for the whole class: registration and class setup receive it, and later it serves to
// chain up to the parent class and to find each instance's private data.
ClassRecord record;

// The same table goes to `bind_template` for the class and to `init_template` for each instance,
// so both agree on which fields of `Children` are bound.
const ChildBinding kChildren[] = {
    NIMBET_CHILD(Children, toasts, adw_toast_overlay_get_type),
    NIMBET_CHILD(Children, pages, adw_navigation_view_get_type),
    NIMBET_CHILD(Children, version, gtk_label_get_type),
    NIMBET_CHILD(Children, help_row, adw_action_row_get_type),
    NIMBET_CHILD(Children, support_row, adw_action_row_get_type),
    NIMBET_CHILD(Children, acknowledgements_row, adw_action_row_get_type),
    NIMBET_CHILD(Children, copy_diagnostics, gtk_button_get_type),
    NIMBET_CHILD(Children, diagnostics, gtk_label_get_type),
    NIMBET_CHILD(Children, components, gtk_list_box_get_type),
    NIMBET_CHILD(Children, components_empty, gtk_label_get_type),
};

using WeakDialog = glib::WeakRef<NimbetAboutDialog>;

// The link tasks outlive any one dialog; they run on the default main context for the process's life.
Executor& link_executor() {
  // Created on first use and never deleted, so a task still pending at exit does not meet a
  // destroyed executor.
  static auto* executor = new glib::MainContextExecutor();
  return *executor;
}

void show_support_unavailable(NimbetAboutDialog* self, const std::string& address) {
  auto* alert = ADW_ALERT_DIALOG(adw_alert_dialog_new(_("about_support_unavailable"), address.c_str()));
  adw_alert_dialog_add_response(alert, "cancel", _("about_support_cancel"));
  adw_alert_dialog_add_response(alert, "copy", _("about_support_copy_address"));
  adw_alert_dialog_set_default_response(alert, "cancel");
  // Dismissing the alert without pressing a button answers "cancel", so only an explicit press
  // copies the address.
  adw_alert_dialog_set_close_response(alert, "cancel");
  // The address is captured by value because the response arrives after this function has
  // returned.
  glib::connect<AdwAlertDialog, const char*>(
      alert, "response", self, [address](NimbetAboutDialog* about, AdwAlertDialog*, const char* response) {
        if (g_strcmp0(response, "copy") == 0) copy_with_toast(about, address);
      });
  adw_dialog_present(ADW_DIALOG(alert), GTK_WIDGET(self));
}

// Parameters are taken by value: the coroutine frame has to own them, since the caller's strings
// and references are gone by the time it resumes.
Task<void> about_link_task(std::string address, std::shared_ptr<seams::Browser> browser,
                           glib::Ref<GtkWindow> parent, WeakDialog dialog, std::optional<std::string> fallback) {
  auto opened = co_await browser->open(std::move(address), std::move(parent));
  if (opened) co_return;
  g_warning("nothing opened the About link (%s)", opened.error().c_str());
  // The dialog may have been destroyed during the wait. A successful lock holds it until the alert
  // is presented; without a fallback, as for the help page, the failure is only logged.
  auto self = dialog.lock();
  if (self && fallback) show_support_unavailable(self.get(), *fallback);
}

void on_support(NimbetAboutDialog* self) {
  const std::string address =
      support_mail_address(NIMBET_SUPPORT_EMAIL, _("about_support_subject"), state(self).diagnostics);
  // The fallback is the bare support address, not the longer one with the subject and diagnostics,
  // so that is what the alert shows and copies.
  open_link(self, address, std::string(NIMBET_SUPPORT_EMAIL));
}

void dialog_constructed(GObject* object) {
  G_OBJECT_CLASS(record.parent_class)->constructed(object);
  auto* self = NIMBET_ABOUT_DIALOG(object);
  // The template children are already bound here, because instance_init runs before constructed.
  auto& c = children(self);
  glib::connect<AdwActionRow>(c.help_row, "activated", self, [](NimbetAboutDialog* d, AdwActionRow*) {
    open_link(d, help_page_address(NIMBET_WEB_HOST));
  });
  glib::connect<AdwActionRow>(c.support_row, "activated", self,
                              [](NimbetAboutDialog* d, AdwActionRow*) { on_support(d); });
  glib::connect<AdwActionRow>(c.acknowledgements_row, "activated", self,
                              [](NimbetAboutDialog* d, AdwActionRow*) { show_acknowledgements(d); });
  // The text is read at the click, so a refresh after construction is included in the copy.
  glib::connect<GtkButton>(c.copy_diagnostics, "clicked", self, [](NimbetAboutDialog* d, GtkButton*) {
    copy_with_toast(d, state(d).diagnostics);
  });
}

void dialog_dispose(GObject* object) {
  // Releases the template's children before the parent class disposes of the widget.
  gtk_widget_dispose_template(GTK_WIDGET(object), NIMBET_TYPE_ABOUT_DIALOG);
  G_OBJECT_CLASS(record.parent_class)->dispose(object);
}

// The counterpart of `construct_state`: GObject frees private memory without running C++
// destructors, so the strings, vector and shared pointer in `State` need this step.
void dialog_finalize(GObject* object) { finalize_state<Children, State>(record, object); }

void class_init(gpointer klass, gpointer) {
  begin_class_init(record, klass);
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->constructed = dialog_constructed;
  object_class->dispose = dialog_dispose;
  object_class->finalize = dialog_finalize;
  bind_template(record, klass, "/com/nimbetapp/Nimbet/about.ui", kChildren, offsetof(Private, children));
}

void instance_init(GTypeInstance* instance, gpointer) {
  // GObject hands out zeroed memory, which is not a constructed `State`; its C++ members must be
  // constructed before use.
  construct_state<Children, State>(record, instance);
  init_template(record, GTK_WIDGET(instance), kChildren, offsetof(Private, children));
}

}  // namespace

// The `ui::` qualifier is needed because this function's own name hides the template of the same
// name in the enclosing namespace.
Private& private_of(NimbetAboutDialog* self) { return *ui::private_of<Private>(record, self); }

// The toast wording is the same for each caller, so copying the support address also shows the
// "about_diagnostics_copied" message.
void copy_with_toast(NimbetAboutDialog* self, const std::string& text) {
  gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(self)), text.c_str());
  adw_toast_overlay_add_toast(children(self).toasts, adw_toast_new(_("about_diagnostics_copied")));
}

NimbetAboutDialog* new_dialog(std::shared_ptr<seams::Browser> browser, bool desktop_entry_installed) {
  return new_dialog(std::move(browser), desktop_entry_installed, kAcknowledgementInventories);
}

NimbetAboutDialog* new_dialog(std::shared_ptr<seams::Browser> browser, bool desktop_entry_installed,
                              std::span<const std::string_view> inventories) {
  const SystemHost host;  // the process environment and "/etc/os-release"
  auto context = collect_diagnostics(
      host, NIMBET_VERSION,
      toolkit_line(gtk_get_major_version(), gtk_get_minor_version(), gtk_get_micro_version(),
                   adw_get_major_version(), adw_get_minor_version(), adw_get_micro_version()),
      i18n::messages_locale(), desktop_entry_installed);

  // instance_init and constructed have both run when g_object_new returns, so the state and
  // children can be used from here on.
  auto* self = NIMBET_ABOUT_DIALOG(g_object_new(NIMBET_TYPE_ABOUT_DIALOG, nullptr));
  auto& s = state(self);
  s.browser = std::move(browser);
  // Copies the views, not the text behind them. That text must stay alive until the
  // acknowledgements page is first opened, which is when it is read.
  s.inventories.assign(inventories.begin(), inventories.end());
  // The version is inserted plainly: the line is a label of its own.
  gtk_label_set_text(children(self).version,
                     i18n::fill_placeholder(_("about_version_line"), "{version}", context.version).c_str());
  // Moved only after the version line has read it, and before the refresh, which does nothing
  // while the state has no context.
  s.context = std::move(context);
  refresh_diagnostics(self);
  return self;
}

void refresh_diagnostics(NimbetAboutDialog* self) {
  auto& s = state(self);
  if (!s.context) return;
  // Kept in the state as well as in the label, because the copy button and the support mail read
  // it from there.
  s.diagnostics = diagnostics_text(*s.context);
  gtk_label_set_text(children(self).diagnostics, s.diagnostics.c_str());
}

bool set_desktop_entry(NimbetAboutDialog* self, bool installed) {
  auto& s = state(self);
  // An unchanged flag returns early, so the label is not set again.
  if (!s.context || s.context->desktop_entry == installed) return false;
  s.context->desktop_entry = installed;
  refresh_diagnostics(self);
  return true;
}

// The reference points into the dialog's state: its content changes with each refresh, and it must
// not be used once the dialog is finalized.
const std::string& diagnostics(NimbetAboutDialog* self) { return state(self).diagnostics; }

void open_link(NimbetAboutDialog* self, std::string address, std::optional<std::string> fallback) {
  // A copy of the shared pointer, which the task then owns, so the browser survives the dialog if
  // the launch takes longer.
  auto browser = state(self).browser;
  if (!browser) return;
  glib::Ref<GtkWindow> parent;
  // A dialog that is not inside a window has no usable root; `parent` then stays empty and the
  // address is opened without one.
  if (auto* root = gtk_widget_get_root(GTK_WIDGET(self)); root && GTK_IS_WINDOW(root)) {
    parent = glib::Ref<GtkWindow>::share(GTK_WINDOW(root));
  }
  spawn(link_executor(), about_link_task(std::move(address), std::move(browser), std::move(parent),
                                         WeakDialog(self), std::move(fallback)));
}

}  // namespace nimbet::ui::about

GType nimbet_about_dialog_get_type() {
  using namespace nimbet::ui;
  // A function-local static is initialised once, even with concurrent first calls, so the type is
  // registered a single time.
  static const GType type = register_class(
      about::record,
      class_spec<about::Children, about::State>(ADW_TYPE_DIALOG, "NimbetAboutDialog", sizeof(AdwDialogClass),
                                                about::class_init, sizeof(NimbetAboutDialog),
                                                about::instance_init));
  return type;
}
