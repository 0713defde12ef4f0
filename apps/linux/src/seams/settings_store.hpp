// The program's own preferences in GSettings (schema com.nimbetapp.Nimbet), or the same keys kept in
// memory for the session when no schema is found. Writes never fail towards the caller: a refused
// write is logged as a warning naming the choice that did not persist.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "glib/ref.hpp"

namespace nimbet {

class SettingsStore {
 public:
  struct Geometry {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool maximized = false;
    bool operator==(const Geometry&) const = default;
  };
  // Called with whether rows are compact, after every change of "row-density".
  using DensityHandler = std::function<void(bool compact)>;

  // Looks for the schema in `schema_dir` (trusted, no parent, no recursion), then in the default
  // sources; without one it warns once and keeps the values in memory.
  static SettingsStore open(const char* schema_dir);
  // `open` with the schema directory the build wrote.
  static SettingsStore open();

  // Over a GSettings object of the schema; null keeps the values in memory.
  explicit SettingsStore(GSettings* settings);
  SettingsStore(SettingsStore&&) noexcept;
  SettingsStore& operator=(SettingsStore&&) noexcept;
  ~SettingsStore();

  // The GSettings object, null when the values are in memory.
  GSettings* gsettings() const { return settings_.get(); }

  Geometry window_geometry() const;
  bool compact_rows() const;
  bool facets_shown() const;
  bool autostart() const;
  bool background() const;
  bool confirm_before_quitting() const;

  // Writes "window-width" and, only when that succeeded, "window-height".
  void set_window_size(std::int32_t width, std::int32_t height);
  void set_window_maximized(bool maximized);
  void set_facets_shown(bool shown);
  void set_row_density(bool compact);
  void set_autostart(bool on);
  void set_background(bool on);
  // Syncs the backend after the write, so the choice is kept by a quit that follows at once.
  void set_confirm_before_quitting(bool on);

  void connect_row_density_changed(DensityHandler handler);

 private:
  struct Memory;
  bool read_bool(const char* key, bool Memory::*field) const;
  void write_bool(const char* key, bool value, bool Memory::*field, const char* what);

  glib::Ref<GSettings> settings_;
  std::unique_ptr<Memory> memory_;  // only without a GSettings object
};

}  // namespace nimbet
