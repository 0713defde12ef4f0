// The panes' widget tests' harness.
#include "support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <format>

#include "glib/main_context_executor.hpp"
#include "nimbet.hpp"
#include "timer.hpp"

extern "C" {
#include "nimbet-resources.h"
}

namespace nimbet::ui::test {

// Assembles an app on an in-memory store with scripted network parts, and gives widget tests the
// means to feed, show, click and inspect it. Records enter through sync pages, so the store sees
// them as it would see synced data. Everything visible happens on the default main context, so a
// test must pump or wait after changing the store or clicking. Clicks need an X11 display and the
// xdotool program, and a window that is already mapped.
unsigned long x11_window_id(GtkWidget* window);

namespace {

// The drivers never run in these tests; nothing waits on a sleep.
class ImmediateTimer final : public Timer {
 public:
  Task<void> sleep(std::uint64_t) override { co_return; }
};

class Toolkit : public ::testing::Environment {
 public:
  void SetUp() override {
    nimbet_register_resource();
    // Must precede adw_init, which initializes GTK; otherwise GTK would set the process locale
    // from the environment.
    gtk_disable_setlocale();
    adw_init();
  }
};

// GoogleTest takes ownership of the environment, so nothing here deletes it. Registration happens
// during static initialization, SetUp only once the tests are run.
[[maybe_unused]] ::testing::Environment* const kToolkit = ::testing::AddGlobalTestEnvironment(new Toolkit);

}  // namespace

Task<seams::OpenResult> RecordingBrowser::open(std::string address, glib::Ref<GtkWindow> parent) {
  // Recorded before the failure check, so refused attempts are listed too. Both vectors grow
  // together: the same index describes the same call.
  opened.push_back(address);
  with_parent.push_back(static_cast<bool>(parent));
  if (failure) co_return std::unexpected(*failure);
  co_return seams::OpenResult{};
}

Harness::Harness() {
  credentials->load_answer = CredentialState::stored("token");
  store = *Store::open_in_memory();
  Config config = Config::default_config();
  // The core, the inbox and the app share one store, so rows written by put() are the ones the
  // inbox reads.
  auto core = Nimbet::create(config, http, credentials, store, std::make_shared<ImmediateTimer>(),
                             std::make_shared<testing::ScriptedConnector>());
  app = std::make_shared<app::App>(app::App{
      .core = core,
      .store = store,
      .inbox = Inbox::create(store),
      .browser = browser,
      .settings = SettingsStore(nullptr),
      .executor = std::make_unique<glib::MainContextExecutor>(),
  });
}

void Harness::put(std::vector<NotificationRecord> records) {
  std::vector<StoreOp> ops;
  for (auto& r : records) {
    // Read before the record is moved into the operation.
    const std::int64_t id = r.id;
    ops.push_back(StoreOp{std::move(r), "notification", "upsert", id});
  }
  ASSERT_TRUE(store->apply_sync_page(ops, "cursor", {}).has_value());
}

void Harness::remove(std::int64_t id) {
  // An operation without a record is a deletion.
  ASSERT_TRUE(store->apply_sync_page({StoreOp{std::nullopt, "notification", "delete", id}}, "cursor", {}));
}

NotificationRecord record(std::int64_t id, std::string application, Priority priority) {
  NotificationRecord r;
  r.id = id;
  // Each id is one minute older than the one before: id 5 is dated 14:00 UTC, so ascending ids run
  // from newest to oldest.
  r.date = {1'773'151'500 - id * 60, 0};
  r.application = std::move(application);
  r.event = "Event " + std::to_string(id);
  r.priority = priority;
  return r;
}

std::string notification_json(std::int64_t id, std::string_view application) {
  // Doubled braces print as single ones. The application is inserted unescaped, so it must not
  // contain quotes or backslashes. "Fetched" and the high priority tell this answer apart from a
  // record() row.
  return std::format(
      R"({{"application":"{}","date":"2026-03-10T14:05:00Z","event":"Fetched {}","id":{},"priority":"high"}})",
      application, id, id);
}

void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

bool wait_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  // Drains what is still pending after the condition held; the condition isn't checked again.
  pump();
  return true;
}

void pump_for(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
}

GtkWidget* present_window(GtkWidget* child, int width, int height) {
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_set_child(GTK_WINDOW(window), child);
  gtk_window_present(GTK_WINDOW(window));
  // A failed expectation doesn't return, so the caller gets the window even after a timeout. GTK
  // keeps the window alive until the caller destroys it.
  EXPECT_TRUE(wait_until([&] { return gtk_widget_get_mapped(child) && gtk_widget_get_width(child) > 0; }));
  pump_for(100);
  return window;
}

void click(GtkWidget* window, GtkWidget* widget, int count) {
  graphene_rect_t b;
  ASSERT_TRUE(gtk_widget_compute_bounds(widget, window, &b));
  double sx = 0, sy = 0;
  // Bounds are relative to the window widget, but xdotool counts from the surface's corner, which
  // may include a shadow. With an offset of 20, an origin of 100 and a width of 50, x is 145.
  gtk_native_get_surface_transform(GTK_NATIVE(window), &sx, &sy);
  const int x = static_cast<int>(sx + b.origin.x + b.size.width / 2);
  const int y = static_cast<int>(sy + b.origin.y + b.size.height / 2);
  const auto xid = x11_window_id(window);
  const std::string command = std::format("xdotool mousemove --window {} {} {} click --repeat {} --delay 60 1",
                                          xid, x, y, count);
  gint status = 0;
  // Blocks the main loop until xdotool exits, so the widget reacts only when the caller next
  // pumps.
  ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr)) << command;
  ASSERT_EQ(status, 0) << command;
}

std::vector<GtkWidget*> find_all(GtkWidget* root, const std::function<bool(GtkWidget*)>& pred) {
  std::vector<GtkWidget*> out;
  // A std::function, because the lambda has to call itself. The root is tested too, before its
  // children.
  std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
    if (pred(w)) out.push_back(w);
    for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) walk(c);
  };
  walk(root);
  return out;
}

GtkWidget* find_first(GtkWidget* root, const std::function<bool(GtkWidget*)>& pred) {
  auto all = find_all(root, pred);
  return all.empty() ? nullptr : all.front();
}

std::vector<std::string> label_texts(GtkWidget* root) {
  std::vector<std::string> out;
  for (GtkWidget* w : find_all(root, [](GtkWidget* w) { return GTK_IS_LABEL(w); })) {
    out.emplace_back(gtk_label_get_text(GTK_LABEL(w)));
  }
  return out;
}

}  // namespace nimbet::ui::test
