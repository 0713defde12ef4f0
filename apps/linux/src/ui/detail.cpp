// The detail pane's class: the core model it follows, the widgets of its three presentations, the
// fetch and link tasks, the copy that leaves out the isolates, and the detail page's placeholders.
#include "ui/detail.hpp"

#include <glib/gi18n-lib.h>

#include <optional>
#include <utility>

#include "glib/ref.hpp"
#include "i18n.hpp"
#include "nimbet.hpp"
#include "ports/bridge.hpp"
#include "seams/browser.hpp"
#include "task/scope.hpp"
#include "ui/class_registration.hpp"

// The instance struct adds nothing to AdwBin; everything the pane keeps is in the State of its
// private data.
struct _NimbetDetailPane {
  AdwBin parent_instance;
};

namespace nimbet::ui::detail {
namespace {

// Empty because the pane has no template: child_for builds its widgets in code.
struct Children {};

// Constructed in instance_init and destroyed in pane_finalize. Between construction and new_pane
// the model and the port are empty, which is why the functions that use them test them first.
struct State {
  // Delivers the model's changes to on_detail_changed; filled by new_pane, detached and emptied in
  // pane_dispose.
  std::optional<ports::SubscriptionBridge> bridge;
  OwnedTask fetch_task;
  // Set once the model has been Ready and not cleared again, so a notification that was Gone from
  // the start does not count as dismissed.
  bool shown_notification = false;
  bool dismissal_run = false;
  std::shared_ptr<Detail> detail_model;
  std::shared_ptr<ports::DetailPort> port;
  DayClock clock;
  // What the current child was built from; show_detail compares against it to decide whether to
  // rebuild.
  std::optional<DetailPresentation> last_presentation;
  std::function<void()> on_dismissed;
  std::function<void()> on_state_changed;
  std::function<void()> on_link_failed;
};

using Private = PrivateData<Children, State>;
using WeakPane = glib::WeakRef<NimbetDetailPane>;

// One record serves every pane: nimbet_detail_pane_get_type fills in the type, class_init the
// final offset and the parent class.
ClassRecord record;

State& state(NimbetDetailPane* self) { return ui::private_of<Private>(record, self)->state(); }

// The first-strong isolate lets the text take its direction from its own first strong character
// without affecting what surrounds it. The marks become part of the label's text, so
// copy_selection has to remove them.
std::string isolated(std::string_view text) {
  return std::string(i18n::kFsi) + std::string(text) + std::string(i18n::kPdi);
}

// The copy of a selectable label: the selected characters without the isolates, or nothing.
void copy_selection(GtkLabel* label, gpointer) {
  // The class's own copy handler runs after this one and would put the text on the clipboard with
  // its isolates, so the emission ends here.
  g_signal_stop_emission_by_name(label, "copy-clipboard");
  int start = 0;
  int end = 0;
  // Without a selection the clipboard keeps what it had.
  if (!gtk_label_get_selection_bounds(label, &start, &end)) return;
  // The bounds count characters, not bytes, so they cannot index the UTF-8 string directly.
  const std::string text = copied_text(gtk_label_get_text(label), start, end);
  gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(label)), text.c_str());
}

GtkWidget* loading_child() {
  GtkWidget* spinner = adw_spinner_new();
  gtk_widget_set_halign(spinner, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(spinner, GTK_ALIGN_CENTER);
  gtk_widget_set_size_request(spinner, 32, 32);
  return spinner;
}

// Builds the page from message keys, which are translated here. The button exists only when the
// status names a label for it.
GtkWidget* status_child(NimbetDetailPane* self, const DetailStatus& status) {
  GtkWidget* page = adw_status_page_new();
  adw_status_page_set_icon_name(ADW_STATUS_PAGE(page), status.icon.c_str());
  adw_status_page_set_title(ADW_STATUS_PAGE(page), _(status.title_key.c_str()));
  adw_status_page_set_description(ADW_STATUS_PAGE(page), _(status.body_key.c_str()));
  gtk_widget_add_css_class(page, "compact");
  if (status.button_key) {
    GtkWidget* button = gtk_button_new_with_label(_(status.button_key->c_str()));
    gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(button, "pill");
    gtk_widget_add_css_class(button, "suggested-action");
    // The button tries again: start_fetch cancels a fetch still in flight and loads the same model
    // anew.
    glib::connect<GtkButton>(GTK_BUTTON(button), "clicked", self,
                             [](NimbetDetailPane* pane, GtkButton*) { start_fetch(pane); });
    adw_status_page_set_child(ADW_STATUS_PAGE(page), button);
  }
  return page;
}

// Shows the priority as a glyph and a name, but presents both to assistive technology as one image
// labelled with the name. The two labels have the presentation role, so the name is not announced
// twice.
GtkWidget* priority_line(const DetailContent& content) {
  const char* name = _(content.priority_key.c_str());
  // The accessible role has to be given at construction, which is why g_object_new is used here
  // instead of gtk_box_new.
  GtkWidget* box = GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_HORIZONTAL, "spacing",
                                           3, "accessible-role", GTK_ACCESSIBLE_ROLE_IMG, nullptr));
  gtk_widget_set_halign(box, GTK_ALIGN_START);
  gtk_widget_set_valign(box, GTK_ALIGN_BASELINE_CENTER);
  GtkWidget* glyph = GTK_WIDGET(g_object_new(GTK_TYPE_LABEL, "label", content.glyph.c_str(),
                                             "accessible-role", GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr));
  gtk_widget_set_valign(glyph, GTK_ALIGN_BASELINE_CENTER);
  gtk_widget_add_css_class(glyph, content.style.c_str());
  gtk_widget_add_css_class(glyph, "nimbet-priority-mark");
  GtkWidget* text = GTK_WIDGET(g_object_new(GTK_TYPE_LABEL, "label", name, "accessible-role",
                                            GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr));
  gtk_widget_set_valign(text, GTK_ALIGN_BASELINE_CENTER);
  gtk_widget_add_css_class(text, content.style.c_str());
  gtk_box_append(GTK_BOX(box), glyph);
  gtk_box_append(GTK_BOX(box), text);
  gtk_accessible_update_property(GTK_ACCESSIBLE(box), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
  return box;
}

// The whole card is one button: an icon, the host with the rest of the address below it when there
// is one, and the word for opening.
GtkWidget* link_card(NimbetDetailPane* self, const LinkParts& link) {
  GtkWidget* icon = GTK_WIDGET(g_object_new(GTK_TYPE_IMAGE, "icon-name", "adw-external-link-symbolic",
                                            "accessible-role", GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr));
  gtk_widget_set_valign(icon, GTK_ALIGN_CENTER);
  gtk_widget_add_css_class(icon, "accent");
  GtkWidget* lines = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_widget_set_hexpand(lines, TRUE);
  GtkWidget* host = link_line_label(link.host);
  gtk_widget_add_css_class(host, "heading");
  gtk_box_append(GTK_BOX(lines), host);
  if (link.rest) {
    GtkWidget* rest = link_line_label(*link.rest);
    gtk_widget_add_css_class(rest, "caption");
    gtk_widget_add_css_class(rest, "dim-label");
    gtk_box_append(GTK_BOX(lines), rest);
  }
  GtkWidget* open = gtk_label_new(_("detail_link_open"));
  gtk_widget_set_valign(open, GTK_ALIGN_CENTER);
  gtk_widget_add_css_class(open, "heading");
  gtk_widget_add_css_class(open, "accent");
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_margin_top(box, 8);
  gtk_widget_set_margin_bottom(box, 8);
  gtk_widget_set_margin_start(box, 12);
  gtk_widget_set_margin_end(box, 12);
  gtk_box_append(GTK_BOX(box), icon);
  gtk_box_append(GTK_BOX(box), lines);
  gtk_box_append(GTK_BOX(box), open);

  GtkWidget* button = gtk_button_new();
  gtk_button_set_child(GTK_BUTTON(button), box);
  gtk_widget_add_css_class(button, "card");
  // The button's accessible name carries the full address, because the visible lines split it in
  // two.
  const std::string label = i18n::fill_placeholder(_("detail_link_target"), "{link}", link.link);
  gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
  // The address is copied into the handler, since the LinkParts passed in belongs to a
  // presentation that can be replaced while the button still exists.
  glib::connect<GtkButton>(
      GTK_BUTTON(button), "clicked", self,
      [address = link.link](NimbetDetailPane* pane, GtkButton*) { open_link(pane, address); });
  return button;
}

// Lays out header, title, priority, description and link card in one column. The last two are left
// out when the content has none, so no empty gap remains.
GtkWidget* content_child(NimbetDetailPane* self, const DetailContent& content) {
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_margin_top(column, 18);
  gtk_widget_set_margin_bottom(column, 18);
  gtk_widget_set_margin_start(column, 18);
  gtk_widget_set_margin_end(column, 18);

  GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  GtkWidget* application = gtk_label_new(i18n::isolate(content.application).c_str());
  gtk_label_set_xalign(GTK_LABEL(application), 0);
  gtk_widget_set_hexpand(application, TRUE);
  // A long application name is shortened at its end, leaving the time received beside it readable.
  gtk_label_set_ellipsize(GTK_LABEL(application), PANGO_ELLIPSIZE_END);
  gtk_widget_set_valign(application, GTK_ALIGN_BASELINE_CENTER);
  gtk_widget_add_css_class(application, "heading");
  gtk_widget_add_css_class(application, "dim-label");
  GtkWidget* received = gtk_label_new(content.received.c_str());
  gtk_label_set_xalign(GTK_LABEL(received), 1);
  gtk_widget_set_valign(received, GTK_ALIGN_BASELINE_CENTER);
  gtk_widget_add_css_class(received, "caption");
  gtk_widget_add_css_class(received, "dim-label");
  gtk_box_append(GTK_BOX(header), application);
  gtk_box_append(GTK_BOX(header), received);
  gtk_box_append(GTK_BOX(column), header);

  // The isolates added here are the ones that the copy handler of selectable_label takes out
  // again.
  GtkWidget* event = selectable_label(isolated(content.event));
  gtk_widget_add_css_class(event, "title-2");
  gtk_box_append(GTK_BOX(column), event);
  gtk_box_append(GTK_BOX(column), priority_line(content));
  if (content.description) {
    GtkWidget* description = selectable_label(isolated(*content.description));
    gtk_widget_add_css_class(description, "body");
    gtk_box_append(GTK_BOX(column), description);
  }
  if (content.link) gtk_box_append(GTK_BOX(column), link_card(self, *content.link));

  // The clamp stops the column from growing beyond 600 in a wide window, which keeps the lines
  // readable.
  GtkWidget* clamp = adw_clamp_new();
  adw_clamp_set_maximum_size(ADW_CLAMP(clamp), 600);
  adw_clamp_set_child(ADW_CLAMP(clamp), column);
  GtkWidget* scrolled = gtk_scrolled_window_new();
  // There is no horizontal scrolling, so long text has to wrap; the labels below the header break
  // inside a word if they must.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_widget_set_vexpand(scrolled, TRUE);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), clamp);
  return scrolled;
}

// Picks the widget for each alternative of the presentation. Content is the fall-through case, so
// an alternative added to the variant needs its own branch, or std::get throws.
GtkWidget* child_for(NimbetDetailPane* self, const DetailPresentation& presentation) {
  if (std::holds_alternative<DetailLoading>(presentation)) return loading_child();
  if (const auto* status = std::get_if<DetailStatus>(&presentation)) return status_child(self, *status);
  return content_child(self, std::get<DetailContent>(presentation));
}

// Runs on each change the bridge reports. The pane may already be gone by then, and the locked
// reference is held across both calls because either can run a callback of the owner. The child is
// updated first, so the dismissal callback finds the pane showing the current state.
void on_detail_changed(const WeakPane& weak) {
  auto pane = weak.lock();
  if (!pane) return;
  show_detail(pane.get());
  check_dismissed(pane.get());
}

// Stops what could still reach the pane before its parent class takes it apart. Dispose can run
// more than once, so the bridge is tested and then emptied; the State itself stays valid until
// pane_finalize.
void pane_dispose(GObject* object) {
  auto& s = state(NIMBET_DETAIL_PANE(object));
  s.fetch_task.cancel();
  if (s.bridge) s.bridge->detach();
  s.bridge.reset();
  G_OBJECT_CLASS(record.parent_class)->dispose(object);
}

void pane_finalize(GObject* object) { finalize_state<Children, State>(record, object); }

void class_init(gpointer klass, gpointer) {
  // Comes first because state() depends on the adjusted offset, and pane_dispose and
  // finalize_state on the parent class.
  begin_class_init(record, klass);
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->dispose = pane_dispose;
  object_class->finalize = pane_finalize;
}

// Runs inside g_object_new, so new_pane can use the state as soon as it has the object.
void instance_init(GTypeInstance* instance, gpointer) { construct_state<Children, State>(record, instance); }

// The shared look of both placeholders: a dimmed, centred label that wraps in a narrow window.
GtkWidget* placeholder(const std::string& text) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_widget_add_css_class(label, "title-4");
  gtk_widget_add_css_class(label, "dim-label");
  return label;
}

}  // namespace

// The order matters: the clock is stored before the first show_detail, which formats the time with
// it, and the handler is connected before start_fetch, so that changes made by the load are
// followed. The callbacks are set by the caller afterwards, so the first rendering here runs none
// of them.
NimbetDetailPane* new_pane(std::shared_ptr<ports::DetailPort> port, std::int64_t id, DayClock clock) {
  auto* self = NIMBET_DETAIL_PANE(g_object_new(NIMBET_TYPE_DETAIL_PANE, nullptr));
  auto& s = state(self);
  // A freshly made pane has neither, so this holds unless something else has already filled the
  // state.
  if (s.port || s.detail_model) g_error("a detail pane's model is set once, by construction");
  s.clock = std::move(clock);
  s.port = std::move(port);
  s.detail_model = s.port->open_detail(id);
  s.bridge.emplace(ports::SubscriptionBridge::detail(*s.detail_model));
  // The pane's state owns the bridge and with it this handler; a strong reference here would form
  // a cycle and keep the pane alive.
  s.bridge->set_detail_handler([weak = WeakPane(self)] { on_detail_changed(weak); });
  show_detail(self);
  check_dismissed(self);
  start_fetch(self);
  return self;
}

void set_on_dismissed(NimbetDetailPane* self, std::function<void()> callback) {
  state(self).on_dismissed = std::move(callback);
}

void set_on_state_changed(NimbetDetailPane* self, std::function<void()> callback) {
  state(self).on_state_changed = std::move(callback);
}

void set_on_link_failed(NimbetDetailPane* self, std::function<void()> callback) {
  state(self).on_link_failed = std::move(callback);
}

// Only stores the clock; the displayed time stays as it is until show_detail runs.
void set_clock(NimbetDetailPane* self, DayClock clock) { state(self).clock = std::move(clock); }

void show_detail(NimbetDetailPane* self) {
  auto& s = state(self);
  if (!s.detail_model) return;
  const DetailView view = s.detail_model->view();
  // N_ marks both keys for extraction, and the outer _ translates the one chosen by the clock's
  // 24-hour flag.
  const char* pattern = _(s.clock.h24 ? N_("detail_received_format_24h")
                                                              : N_("detail_received_format_12h"));
  DetailPresentation presentation = detail_status_content(view, s.clock.zone.get(), pattern);
  // An unchanged presentation keeps its widgets, and so the reader's text selection and scroll
  // position.
  if (s.last_presentation == presentation) return;
  adw_bin_set_child(ADW_BIN(self), child_for(self, presentation));
  // Stored before the callback runs, so shows_notification and presentation already answer for the
  // new child.
  s.last_presentation = std::move(presentation);
  // The callback is called through a copy, so it may replace itself with set_on_state_changed
  // without destroying the function being run.
  if (auto callback = s.on_state_changed) callback();
}

// Reports a dismissal only on the way from Ready to Gone: Ready, Gone, Gone runs the callback
// once, while Gone without an earlier Ready does not run it.
void check_dismissed(NimbetDetailPane* self) {
  auto& s = state(self);
  if (!s.detail_model) return;
  const auto kind = s.detail_model->view().kind;
  if (kind == DetailView::Kind::Ready) {
    s.shown_notification = true;
  } else if (kind == DetailView::Kind::Gone && s.shown_notification && !s.dismissal_run) {
    // Set before the callback, so a nested call from inside it cannot report the dismissal again.
    s.dismissal_run = true;
    // Moving the callback out frees whatever it captured once it has run, and lets it safely
    // change the stored one.
    auto callback = std::exchange(s.on_dismissed, nullptr);
    if (callback) callback();
  }
}

void start_fetch(NimbetDetailPane* self) {
  auto& s = state(self);
  // Cancelled first, so at most one load is wanted at a time, as when the button is pressed
  // repeatedly.
  s.fetch_task.cancel();
  if (!s.port || !s.detail_model) return;
  // Kept in the state so that the next start_fetch or pane_dispose can cancel it.
  s.fetch_task = spawn(s.port->executor(), s.detail_model->load());
}

// Starts the opening and returns without waiting; the outcome is handled inside the task.
void open_link(NimbetDetailPane* self, std::string address) {
  auto& s = state(self);
  if (!s.port) return;
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(self));
  // A pane that is not placed in a window has no root, and the browser then gets an empty parent.
  auto parent =
      root && GTK_IS_WINDOW(root) ? glib::Ref<GtkWindow>::share(GTK_WINDOW(root)) : glib::Ref<GtkWindow>();
  auto port = s.port;
  // This task is not stored in the state, so pane_dispose does not cancel it. It therefore holds
  // the port and the window itself and refers to the pane only weakly. A coroutine lambda's
  // captures live in the lambda object, not in the coroutine frame, so the lambda is handed to
  // spawn uncalled.
  spawn(port->executor(),
        [address = std::move(address), port, parent = std::move(parent),
         weak = WeakPane(self)]() -> Task<void> {
          // Only web addresses: a third party's text never reaches a file or a custom scheme handler.
          auto opened = co_await port->browser()->open_notification_link(address, parent);
          if (opened) co_return;
          g_warning("no application opened a link (%s)", opened.error().c_str());
          // The pane may have closed while the browser was being asked; the failure is then only
          // logged.
          if (auto pane = weak.lock()) {
            if (auto callback = state(pane.get()).on_link_failed) callback();
          }
        });
}

// False for the spinner and for a status page, as well as before the first rendering.
bool shows_notification(NimbetDetailPane* self) {
  const auto& p = state(self).last_presentation;
  return p && std::holds_alternative<DetailContent>(*p);
}

// Points into the pane's own state: a later show_detail can change the value behind it, and it
// dangles once the pane is finalized, so copy what has to last.
const DetailPresentation* presentation(NimbetDetailPane* self) {
  const auto& p = state(self).last_presentation;
  return p ? &*p : nullptr;
}

GtkWidget* no_selection_placeholder() { return placeholder(_("shell_no_selection")); }

// The count selects the singular or plural message.
GtkWidget* selection_count_placeholder(std::int64_t count) {
  return placeholder(i18n::plural("shell_selection_count", "shell_selection_count_plural", count));
}

GtkWidget* selectable_label(const std::string& text) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  // Called after the label is made selectable, so that it stays out of the keyboard focus order
  // while its text can still be selected with the pointer.
  gtk_widget_set_focusable(label, FALSE);
  g_signal_connect(label, "copy-clipboard", G_CALLBACK(copy_selection), nullptr);
  return label;
}

// The left-to-right isolate fixes the direction, so an address part with right-to-left letters
// keeps its pieces in order. Unlike selectable_label, this one cannot be selected, so no copy
// handler is needed.
GtkWidget* link_line_label(const std::string& text) {
  GtkWidget* label = gtk_label_new((std::string(i18n::kLri) + text + std::string(i18n::kPdi)).c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  return label;
}

}  // namespace nimbet::ui::detail

GType nimbet_detail_pane_get_type() {
  using namespace nimbet::ui;
  using detail::Children;
  using detail::State;
  // The class struct is AdwBin's own size because the pane adds no virtual methods. Children and
  // State must be the same types as in Private, since class_spec derives the size and alignment of
  // the private data from them.
  static const GType type = register_class(
      detail::record, class_spec<Children, State>(ADW_TYPE_BIN, "NimbetDetailPane", sizeof(AdwBinClass),
                                                  detail::class_init, sizeof(NimbetDetailPane),
                                                  detail::instance_init));
  return type;
}
