// Shared helpers of the alert tests.
#include "alerts_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace nimbet::testing {

// Gives the alert tests a process-wide application, stores filled through the sync-page call, and
// desktop entries on disk. The application is created and registered on the first call and then
// kept for the life of the process.
GApplication* test_application() {
  static GApplication* app = [] {
    GApplication* a = g_application_new("com.nimbetapp.Nimbet", G_APPLICATION_NON_UNIQUE);
    EXPECT_TRUE(g_application_register(a, nullptr, nullptr));
    g_application_set_default(a);
    return a;
  }();
  return app;
}

namespace {
NotificationRecord record(std::int64_t id) {
  NotificationRecord r;
  r.id = id;
  r.application = "app";
  r.event = "event";
  return r;
}
}  // namespace

void upsert(Store& store, std::int64_t id) {
  // The operation carries the same id as its row, so a later delete with that id finds it.
  EXPECT_TRUE(store.apply_sync_page({StoreOp{record(id), "notification", "upsert", id}}, "c", {}));
}

void remove(Store& store, std::int64_t id) {
  EXPECT_TRUE(store.apply_sync_page({StoreOp{std::nullopt, "notification", "delete", id}}, "c", {}));
}

std::shared_ptr<Store> store_with(std::initializer_list<std::int64_t> ids) {
  auto store = Store::open_in_memory();
  EXPECT_TRUE(store);
  for (auto id : ids) upsert(**store, id);
  return *store;
}

void write_desktop_file(const char* name, bool present) {
  // XDG_DATA_HOME has to be set, as a path cannot be built from null.
  auto dir = std::filesystem::path(g_getenv("XDG_DATA_HOME")) / "applications";
  std::filesystem::create_directories(dir);
  if (!present) {
    // Removing a file that does not exist is not an error here.
    std::filesystem::remove(dir / name);
    return;
  }
  std::ofstream(dir / name) << "[Desktop Entry]\nType=Application\nName=Nimbet\nExec=true\n";
}

}  // namespace nimbet::testing
