// Shared helpers of the alert tests: the application that notifications go through, a store with rows,
// and the desktop entry of the application.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "store/store.hpp"

namespace nimbet::testing {

// A registered GApplication with the program's id, set as the default application.
GApplication* test_application();
// An in-memory store holding unread notifications with these ids.
std::shared_ptr<Store> store_with(std::initializer_list<std::int64_t> ids);
void upsert(Store& store, std::int64_t id);
void remove(Store& store, std::int64_t id);
// Writes (or removes) $XDG_DATA_HOME/applications/NAME.
void write_desktop_file(const char* name, bool present = true);

}  // namespace nimbet::testing
