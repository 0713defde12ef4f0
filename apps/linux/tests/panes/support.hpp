// What the panes' widget tests share: the App over the real core on an in-memory store with the
// scripted transport, a browser that records what it was asked to open, the store fed by sync pages,
// the main loop pumped until a condition holds, and real pointer input through xdotool.
#pragma once

#include <adwaita.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "inbox.hpp"
#include "scripted_http.hpp"
#include "scripted_ws.hpp"
#include "store/store.hpp"

namespace nimbet::ui::test {

// Records every address; answers with `failure` when it is set.
class RecordingBrowser final : public seams::Browser {
 public:
  Task<seams::OpenResult> open(std::string address, glib::Ref<GtkWindow> parent) override;
  std::vector<std::string> opened;
  std::vector<bool> with_parent;
  std::optional<std::string> failure;
};

struct Harness {
  std::shared_ptr<testing::ScriptedHttp> http = std::make_shared<testing::ScriptedHttp>();
  std::shared_ptr<testing::ManualCredentialStore> credentials = std::make_shared<testing::ManualCredentialStore>();
  std::shared_ptr<RecordingBrowser> browser = std::make_shared<RecordingBrowser>();
  std::shared_ptr<Store> store;
  std::shared_ptr<app::App> app;

  Harness();
  // One sync page that upserts the records.
  void put(std::vector<NotificationRecord> records);
  void remove(std::int64_t id);
};

NotificationRecord record(std::int64_t id, std::string application = "Backups",
                          Priority priority = Priority::normal);
// The service's JSON of a notification as GET /notifications/{id} answers it.
std::string notification_json(std::int64_t id, std::string_view application);

// Iterates the default main context until nothing is pending.
void pump();
// Iterates until `done` holds, for at most 20 seconds; returns `done()`.
bool wait_until(const std::function<bool()>& done);
// Iterates for `ms` milliseconds.
void pump_for(int ms);

// A top-level window of the given size showing `child`, presented and mapped.
GtkWidget* present_window(GtkWidget* child, int width, int height);
// Real clicks of the primary button on the middle of `widget` (`count` of them, as one multiple click).
void click(GtkWidget* window, GtkWidget* widget, int count = 1);

// Every descendant of `root` (depth first) that satisfies `pred`.
std::vector<GtkWidget*> find_all(GtkWidget* root, const std::function<bool(GtkWidget*)>& pred);
GtkWidget* find_first(GtkWidget* root, const std::function<bool(GtkWidget*)>& pred);
std::vector<std::string> label_texts(GtkWidget* root);

}  // namespace nimbet::ui::test
