// The program's preferences: GSettings, or the same keys in memory without a schema.
#include "seams/settings_store.hpp"

#include <format>
#include <string_view>

#include "build_config.h"

namespace nimbet {
namespace {

// Keeps every preference in one of two places, settled when the store is built: a GSettings
// object, or the `Memory` struct when that object is null. `open` finds the schema and picks the
// mode; after that each getter and setter branches on `settings_`, and `memory_` is dereferenced
// only when `settings_` is null. A write that GSettings refuses ends as a warning, so setters
// return nothing to check. Changes of row density reach their handlers through the GSettings
// signal in one mode and through a direct loop in the other.
constexpr const char* kSchemaId = "com.nimbetapp.Nimbet";
// The text of a write that GSettings refused.
constexpr const char* kReadonly = "Can't set readonly key";

// `what` names the choice that did not persist, with "{}" where the refusal goes.
void warn_not_persisted(std::string_view what) {
  // The pattern is known only at run time, hence vformat: "the window state did not persist ({})"
  // becomes "the window state did not persist (Can't set readonly key)". Passing the result
  // through "%s" keeps a percent sign in it from being read as a directive.
  g_warning("%s", std::vformat(what, std::make_format_args(kReadonly)).c_str());
}

// Returns a reference that the caller must release, or null when neither place has the schema.
GSettingsSchema* find_schema(const char* schema_dir) {
  if (schema_dir && *schema_dir) {
    // A directory without compiled schemas gives a null source; the error is dropped because the
    // default sources are tried next.
    if (GSettingsSchemaSource* source =
            g_settings_schema_source_new_from_directory(schema_dir, nullptr, TRUE, nullptr)) {
      GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchemaId, FALSE);
      // The looked-up schema is a reference of its own and outlives the source it came from.
      g_settings_schema_source_unref(source);
      if (schema) return schema;
    }
  }
  if (GSettingsSchemaSource* source = g_settings_schema_source_get_default()) {
    // TRUE extends the search to the parents of the default source.
    return g_settings_schema_source_lookup(source, kSchemaId, TRUE);
  }
  return nullptr;
}

}  // namespace

// The initial values are what a session without a schema starts with: quit confirmation and the
// filter column on, everything else off or 0, so rows start out rich.
struct SettingsStore::Memory {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool maximized = false;
  bool compact = false;
  bool autostart = false;
  bool background = false;
  bool confirm_before_quitting = true;
  bool facets_shown = true;
  // Called in the order of registration by `set_row_density`; unused when GSettings delivers the
  // changes.
  std::vector<DensityHandler> density_handlers;
};

SettingsStore SettingsStore::open(const char* schema_dir) {
  GSettingsSchema* schema = find_schema(schema_dir);
  if (!schema) {
    g_warning("no %s settings schema is installed — preferences will not persist", kSchemaId);
    return SettingsStore(nullptr);
  }
  // The null arguments select the default backend and the path that the schema itself declares.
  // The object holds its own reference to the schema, so ours can go at once.
  GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
  g_settings_schema_unref(schema);
  SettingsStore store(settings);
  // The store shares the object, so the reference from g_settings_new_full is given back here.
  g_object_unref(settings);
  return store;
}

SettingsStore SettingsStore::open() { return open(NIMBET_SCHEMA_DIR); }

SettingsStore::SettingsStore(GSettings* settings) : settings_(glib::Ref<GSettings>::share(settings)) {
  if (!settings_) memory_ = std::make_unique<Memory>();
}

// Defaulted here and not in the header because destroying a unique_ptr to `Memory` needs the
// complete type, which only this file has.
SettingsStore::SettingsStore(SettingsStore&&) noexcept = default;
SettingsStore& SettingsStore::operator=(SettingsStore&&) noexcept = default;
SettingsStore::~SettingsStore() = default;

// `key` and `field` must name the same preference, since each mode looks at only one of them. A
// key missing from the schema aborts the program inside GSettings.
bool SettingsStore::read_bool(const char* key, bool Memory::*field) const {
  if (settings_) return g_settings_get_boolean(settings_.get(), key);
  return (*memory_).*field;
}

// `what` must contain "{}" for the refusal text. The memory branch cannot be refused and returns
// before any warning.
void SettingsStore::write_bool(const char* key, bool value, bool Memory::*field, const char* what) {
  if (!settings_) {
    (*memory_).*field = value;
    return;
  }
  if (!g_settings_set_boolean(settings_.get(), key, value)) warn_not_persisted(what);
}

SettingsStore::Geometry SettingsStore::window_geometry() const {
  if (!settings_) return {memory_->width, memory_->height, memory_->maximized};
  return {g_settings_get_int(settings_.get(), "window-width"),
          g_settings_get_int(settings_.get(), "window-height"),
          static_cast<bool>(g_settings_get_boolean(settings_.get(), "window-maximized"))};
}

bool SettingsStore::compact_rows() const {
  if (!settings_) return memory_->compact;
  gchar* density = g_settings_get_string(settings_.get(), "row-density");
  // Any value other than "compact" counts as rich.
  bool compact = g_strcmp0(density, "compact") == 0;
  g_free(density);
  return compact;
}

bool SettingsStore::facets_shown() const { return read_bool("facets-shown", &Memory::facets_shown); }
bool SettingsStore::autostart() const { return read_bool("autostart", &Memory::autostart); }
bool SettingsStore::background() const { return read_bool("background", &Memory::background); }
bool SettingsStore::confirm_before_quitting() const {
  return read_bool("confirm-before-quitting", &Memory::confirm_before_quitting);
}

void SettingsStore::set_window_size(std::int32_t width, std::int32_t height) {
  if (!settings_) {
    memory_->width = width;
    memory_->height = height;
    return;
  }
  // One warning covers both keys; a width already written stays written when the height is
  // refused.
  if (!g_settings_set_int(settings_.get(), "window-width", width) ||
      !g_settings_set_int(settings_.get(), "window-height", height)) {
    warn_not_persisted("the window size did not persist ({})");
  }
}

void SettingsStore::set_window_maximized(bool maximized) {
  write_bool("window-maximized", maximized, &Memory::maximized, "the window state did not persist ({})");
}

void SettingsStore::set_facets_shown(bool shown) {
  write_bool("facets-shown", shown, &Memory::facets_shown, "the filter column's state did not persist ({})");
}

void SettingsStore::set_row_density(bool compact) {
  if (settings_) {
    // The handlers are not called here: the write makes GSettings emit "changed::row-density",
    // which runs them.
    if (!g_settings_set_string(settings_.get(), "row-density", compact ? "compact" : "rich")) {
      warn_not_persisted("the row density did not persist ({})");
    }
    return;
  }
  // Stored before the handlers run, so one that calls `compact_rows` sees the new value.
  memory_->compact = compact;
  for (const auto& handler : memory_->density_handlers) handler(compact);
}

void SettingsStore::set_autostart(bool on) {
  write_bool("autostart", on, &Memory::autostart, "the autostart choice did not persist ({})");
}

void SettingsStore::set_background(bool on) {
  write_bool("background", on, &Memory::background, "the run-in-background choice did not persist ({})");
}

void SettingsStore::set_confirm_before_quitting(bool on) {
  write_bool("confirm-before-quitting", on, &Memory::confirm_before_quitting,
             "the quit-confirm choice did not persist ({})");
  // Blocks until pending writes have reached the backend; values in memory have nothing to flush.
  if (settings_) g_settings_sync();
}

void SettingsStore::connect_row_density_changed(DensityHandler handler) {
  if (!settings_) {
    memory_->density_handlers.push_back(std::move(handler));
    return;
  }
  // A C signal carries a single pointer, so the handler moves to the heap. The closure's destroy
  // callback below deletes it when the signal is disconnected or the settings object goes away.
  auto* data = new DensityHandler(std::move(handler));
  // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
  // can cast.
  auto on_changed = +[](GSettings* settings, const gchar*, gpointer user) {
    gchar* density = g_settings_get_string(settings, "row-density");
    bool compact = g_strcmp0(density, "compact") == 0;
    g_free(density);
    (*static_cast<DensityHandler*>(user))(compact);
  };
  g_signal_connect_data(
      settings_.get(), "changed::row-density", G_CALLBACK(on_changed), data,
      +[](gpointer d, GClosure*) { delete static_cast<DensityHandler*>(d); }, GConnectFlags{});
}

}  // namespace nimbet
