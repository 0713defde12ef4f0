// The preferences dialog's test fixture.
#include "tests/settings_dialog/fixture.hpp"

#include "glib/main_context_executor.hpp"
#include "seams/main_sleep.hpp"
#include "session.hpp"
#include "store/store.hpp"

// C linkage keeps the symbol unmangled, so the call in init_toolkit() links to a function compiled
// as C.
extern "C" void nimbet_register_resource(void);

namespace nimbet::testing::settings_dialog {
namespace {

// The core's waits as main-loop timeouts.
class MainTimer final : public Timer {
 public:
  Task<void> sleep(std::uint64_t ms) override { return seams::main_sleep(std::chrono::milliseconds(ms)); }
};

// Walks the tree depth first and adds to the caller's `n`, so one counter serves the whole
// recursion. Visibility is not checked: a matching label that is hidden counts too.
void collect_labels(GtkWidget* w, const std::string& text, std::size_t& n) {
  if (GTK_IS_LABEL(w) && text == gtk_label_get_text(GTK_LABEL(w))) ++n;
  for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) {
    collect_labels(c, text, n);
  }
}

}  // namespace

void init_toolkit() {
  gtk_init();
  adw_init();
  nimbet_register_resource();
}

// The condition is tested before the deadline, so one that already holds returns true without
// running the loop, even with a timeout of 0.
bool pump_until(const std::function<bool()>& done, int timeout_ms) {
  // The monotonic clock counts microseconds: 10000 ms becomes 10000000. Widening before the
  // multiplication keeps a large timeout from overflowing int.
  gint64 end = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    // The iteration does not block, so an idle loop sleeps 1 ms instead of spinning and still gets
    // back to the deadline check.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

void pump() {
  // The cap ends the loop even if a source is ready on every pass. Timeouts that are not yet due
  // are not waited for.
  for (int i = 0; i < 10000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

std::size_t labels_showing(GtkWidget* root, const std::string& text) {
  std::size_t n = 0;
  collect_labels(root, text, n);
  return n;
}

Task<seams::OpenResult> FakeBrowser::open(std::string address, glib::Ref<GtkWindow> parent) {
  opened.push_back(std::move(address));
  had_parent.push_back(static_cast<bool>(parent));
  co_return answer;
}

Task<std::optional<ui::preferences::ResidencyGrant>> FakeResidency::apply(bool autostart, bool background) {
  requests.push_back({autostart, background});
  co_return answer;
}

DeliverySettings destination(std::string start, std::string end, bool paused) {
  DeliverySettings s;
  s.id = 41;
  s.confirmed = true;
  s.paused = paused;
  s.quiet_hours.enabled = true;
  s.quiet_hours.start = std::move(start);
  s.quiet_hours.end = std::move(end);
  return s;
}

DialogFixture::DialogFixture() {
  credentials->load_answer = CredentialState::stored("tok");
  auto store = Store::open_in_memory().value();
  auto core = Nimbet::create(Config{"https://api.test", "2", std::nullopt, false}, http, credentials, store,
                             std::make_shared<MainTimer>(), std::make_shared<ScriptedConnector>());
  app = std::make_shared<app::App>(app::App{
      .core = core,
      .store = store,
      .browser = browser,
      .settings = SettingsStore(nullptr),
      .session = std::make_shared<app::SessionHandle>(Session::create()),
      .device = DeviceIdentity{"host", "device-1"},
      .executor = std::make_unique<glib::MainContextExecutor>(),
  });
  // Agrees with the stored credential set at the top, and comes before a test can open the dialog.
  app->session->session()->credentials_loaded(RestoreOutcome::Found);
  links = app->web_links;
  clock = seams::ClockFormatWatch::create(seams::ClockFormatWatch::Sources{.portal = false});
  window = GTK_WINDOW(adw_window_new());
  gtk_window_set_default_size(window, 700, 900);
  gtk_window_present(window);
  // Presenting only requests the window; it is mapped while the main loop runs.
  pump_until([this] { return gtk_widget_get_mapped(GTK_WIDGET(window)); });
}

DialogFixture::~DialogFixture() {
  if (dialog) {
    // GObject writes null into `dialog` when the object is disposed, be it at the unref below or
    // later, as the window goes.
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&dialog));
    adw_dialog_force_close(ADW_DIALOG(dialog));
    // Drops the reference taken in open(), which kept the dialog valid during the forced close.
    g_object_unref(dialog);
  }
  gtk_window_destroy(window);
  // Work queued by the closing runs here, while the application, residency and clock still exist:
  // members are destroyed only after this body.
  pump();
}

void DialogFixture::register_destination(const DeliverySettings& settings) {
  app->core->state().registration.with([&](std::optional<RegisteredDestination>& r) {
    r = RegisteredDestination{"device-1", "host", AppType::linux, settings};
  });
  // Announced after the write and outside the callback, so whoever reacts reads the new
  // registration.
  app->core->state().registration_changed();
}

void DialogFixture::open(bool twelve_hour) {
  // Set before the dialog is built, and inverted: open(true) calls notify(false).
  clock->notify(!twelve_hour);
  dialog = ui::preferences::new_dialog(ui::preferences::DialogParts{
      .port = app::ports_of(app),
      .residency = residency,
      .clock_format = clock.get(),
      .show_session = [this](GtkWindow*, const ports::SessionView& view) { shown_views.push_back(view); },
  });
  // Turns the floating reference into one the fixture owns, so `dialog` stays usable in a test
  // even after the dialog is closed.
  g_object_ref_sink(dialog);
  adw_dialog_present(ADW_DIALOG(dialog), GTK_WIDGET(window));
  pump();
}

std::optional<SettingsEdit> DialogFixture::take_edit() {
  // The exchange leaves none behind, so a second take without a new edit returns none.
  return app->core->state().settings_edit.with([](std::optional<SettingsEdit>& e) { return std::exchange(e, {}); });
}

}  // namespace nimbet::testing::settings_dialog
