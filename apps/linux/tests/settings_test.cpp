// The settings store: the compiled schema on GSettings, keys that refuse writes, and the values kept
// in memory without a schema.
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#include <glib/gstdio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "build_config.h"
#include "log_capture.hpp"
#include "seams/settings_store.hpp"
#include "spawn.hpp"

using nimbet::SettingsStore;
using nimbet::testing::LogCapture;
using ::testing::ElementsAre;

namespace {

// A settings backend in memory whose listed keys refuse every write.
struct LockedBackend {
  // Stays the first member: as_locked and GObject itself cast between LockedBackend and its parent
  // by address alone.
  GSettingsBackend parent;
  GHashTable* values;  // path -> GVariant
  // GObject allocates the instance as raw memory and runs no C++ constructor, so the set is a
  // pointer, made in locked_backend_init and deleted in locked_backend_finalize. It holds full
  // paths, as values does.
  std::set<std::string>* locked;
};
struct LockedBackendClass {
  GSettingsBackendClass parent_class;
};

// Generates locked_backend_get_type and locked_backend_parent_class, and expects the class_init
// and init functions below under exactly these names.
G_DEFINE_TYPE(LockedBackend, locked_backend, G_TYPE_SETTINGS_BACKEND)

LockedBackend* as_locked(GSettingsBackend* backend) { return reinterpret_cast<LockedBackend*>(backend); }

// Null tells GSettings to fall back to the schema's default, so a key that was neither seeded nor
// written reads as its default. A found value goes out with a new reference, because the caller
// releases what it gets.
GVariant* locked_read(GSettingsBackend* backend, const gchar* key, const GVariantType*,
                      gboolean default_value) {
  if (default_value) return nullptr;
  auto* value = static_cast<GVariant*>(g_hash_table_lookup(as_locked(backend)->values, key));
  return value ? g_variant_ref(value) : nullptr;
}

// Serves as the get_writable slot and is also the check that both write functions make, so what
// GSettings is told and what a write does agree.
gboolean locked_writable(GSettingsBackend* backend, const gchar* key) {
  return !as_locked(backend)->locked->contains(key);
}

gboolean locked_write(GSettingsBackend* backend, const gchar* key, GVariant* value, gpointer origin_tag) {
  // Sinking a floating value first gives both paths exactly one reference to account for: the
  // refusal drops it, the insert hands it to the table.
  g_variant_ref_sink(value);
  if (!locked_writable(backend, key)) {
    g_variant_unref(value);
    return FALSE;
  }
  g_hash_table_insert(as_locked(backend)->values, g_strdup(key), value);
  // Sent after the insert, since a listener may read the key back while the signal is being
  // delivered.
  g_settings_backend_changed(backend, key, origin_tag);
  return TRUE;
}

// All or nothing, in two passes: the first only checks, the second stores. With one locked key
// among three in the tree, none of the three changes and no signal goes out.
gboolean locked_write_tree(GSettingsBackend* backend, GTree* tree, gpointer origin_tag) {
  bool all_writable = true;
  auto check = +[](gpointer key, gpointer, gpointer data) -> gboolean {
    auto* pair = static_cast<std::pair<GSettingsBackend*, bool*>*>(data);
    if (!locked_writable(pair->first, static_cast<const gchar*>(key))) *pair->second = false;
    // FALSE keeps g_tree_foreach going; TRUE would end the walk at this key.
    return FALSE;
  };
  // The callback is a plain function pointer without captures, so the backend and the result flag
  // travel together through the single data pointer.
  std::pair<GSettingsBackend*, bool*> pair{backend, &all_writable};
  g_tree_foreach(tree, check, &pair);
  if (!all_writable) return FALSE;
  auto store = +[](gpointer key, gpointer value, gpointer data) -> gboolean {
    auto* values = as_locked(static_cast<GSettingsBackend*>(data))->values;
    // A null value in the tree stands for a reset: the entry is removed and the key reads as its
    // default again.
    if (value) {
      g_hash_table_insert(values, g_strdup(static_cast<const gchar*>(key)),
                          g_variant_ref_sink(static_cast<GVariant*>(value)));
    } else {
      g_hash_table_remove(values, key);
    }
    return FALSE;
  };
  g_tree_foreach(tree, store, backend);
  g_settings_backend_changed_tree(backend, tree, origin_tag);
  return TRUE;
}

void locked_reset(GSettingsBackend* backend, const gchar* key, gpointer origin_tag) {
  // Signals only if an entry was really removed; resetting a key that already has its default
  // stays silent.
  if (g_hash_table_remove(as_locked(backend)->values, key))
    g_settings_backend_changed(backend, key, origin_tag);
}

// The permission is always granted, so a refusal shows only through get_writable and the write
// functions. The caller owns the new object.
GPermission* locked_permission(GSettingsBackend*, const gchar*) { return g_simple_permission_new(TRUE); }

void locked_backend_finalize(GObject* object) {
  auto* self = reinterpret_cast<LockedBackend*>(object);
  // The own members go before the call to the parent's finalize, which has to come last because it
  // takes down the base part of the object.
  g_hash_table_unref(self->values);
  delete self->locked;
  G_OBJECT_CLASS(locked_backend_parent_class)->finalize(object);
}

void locked_backend_class_init(LockedBackendClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = locked_backend_finalize;
  klass->parent_class.read = locked_read;
  klass->parent_class.write = locked_write;
  klass->parent_class.write_tree = locked_write_tree;
  klass->parent_class.reset = locked_reset;
  klass->parent_class.get_writable = locked_writable;
  klass->parent_class.get_permission = locked_permission;
}

void locked_backend_init(LockedBackend* self) {
  // The table frees its keys with g_free and drops one reference per value. Each insert must
  // therefore pass a g_strdup copy and a reference that the table may keep; a replaced value is
  // released the same way.
  self->values = g_hash_table_new_full(g_str_hash, g_str_equal, g_free,
                                       reinterpret_cast<GDestroyNotify>(g_variant_unref));
  self->locked = new std::set<std::string>();
}

// Looks only in the build's schema directory, as no parent source is given. Returns a reference
// that the caller must release, or null if the directory has no compiled schemas or they lack this
// id.
GSettingsSchema* compiled_schema() {
  GSettingsSchemaSource* source =
      g_settings_schema_source_new_from_directory(NIMBET_SCHEMA_DIR, nullptr, TRUE, nullptr);
  if (!source) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "com.nimbetapp.Nimbet", FALSE);
  g_settings_schema_source_unref(source);
  return schema;
}

// A store over the compiled schema on a backend whose given keys refuse writes; values seeds the
// backend (key name -> value).
struct LockedStore {
  // Takes bare key names and puts the schema's path before them, because GSettings hands full
  // paths to the backend: "window-width" is locked as "/com/nimbetapp/Nimbet/window-width".
  // Without the prefix no key would match. Seed values may be floating; the table takes over their
  // reference.
  explicit LockedStore(std::vector<std::string> locked_keys,
                       std::vector<std::pair<std::string, GVariant*>> values = {}) {
    auto* b = static_cast<LockedBackend*>(g_object_new(locked_backend_get_type(), nullptr));
    for (auto& key : locked_keys) b->locked->insert("/com/nimbetapp/Nimbet/" + key);
    for (auto& [key, value] : values) {
      g_hash_table_insert(b->values, g_strdup(("/com/nimbetapp/Nimbet/" + key).c_str()),
                          g_variant_ref_sink(value));
    }
    GSettingsSchema* schema = compiled_schema();
    // The null path makes GSettings use the path written in the schema. The new object keeps its
    // own references to schema and backend, so both local ones are dropped right after.
    settings = g_settings_new_full(schema, G_SETTINGS_BACKEND(b), nullptr);
    g_settings_schema_unref(schema);
    g_object_unref(b);
  }
  // The tests declare their SettingsStore after the LockedStore, so the store is gone before this
  // reference is.
  ~LockedStore() { g_object_unref(settings); }
  GSettings* settings;
};

// Runs the default main context until `done` or many idle turns passed.
template <class F>
void pump_until(F done) {
  // Never blocks and reports nothing: after 1000 turns it returns even if done() is still false,
  // and the caller's next expectation has to notice.
  for (int i = 0; i < 1000 && !done(); ++i) g_main_context_iteration(nullptr, FALSE);
}

TEST(SettingsStore, CompiledSchemaIsFoundInTheBuildDirectoryAndStartsFromItsDefaults) {
  GSettingsSchema* schema = compiled_schema();
  ASSERT_NE(schema, nullptr) << "the build compiles the schema into " << NIMBET_SCHEMA_DIR;
  g_settings_schema_unref(schema);
  LogCapture log;
  auto store = SettingsStore::open();
  ASSERT_NE(store.gsettings(), nullptr);
  EXPECT_TRUE(log.warnings().empty());
  // These start values matter to the refusal tests below, which write the opposite of each and
  // expect it not to stick.
  EXPECT_EQ(store.window_geometry(), (SettingsStore::Geometry{0, 0, false}));
  EXPECT_FALSE(store.compact_rows());
  EXPECT_FALSE(store.autostart());
  EXPECT_FALSE(store.background());
  EXPECT_TRUE(store.confirm_before_quitting());
  EXPECT_TRUE(store.facets_shown());

  // A build directory without the schema: the default sources (GSETTINGS_SCHEMA_DIR here) have it.
  auto installed = SettingsStore::open("/nonexistent/schemas");
  EXPECT_NE(installed.gsettings(), nullptr);
  EXPECT_TRUE(log.warnings().empty());
}

TEST(SettingsStore, WritesReachGSettingsAndDensityListenersHearThem) {
  auto store = SettingsStore::open();
  ASSERT_NE(store.gsettings(), nullptr);
  std::vector<bool> heard;
  store.connect_row_density_changed([&](bool compact) { heard.push_back(compact); });

  store.set_window_size(900, 700);
  store.set_window_maximized(true);
  store.set_facets_shown(false);
  store.set_autostart(true);
  store.set_background(true);
  store.set_confirm_before_quitting(false);
  store.set_row_density(true);
  // The listener may be told only from the main context, so the loop runs until the first notice
  // is in.
  pump_until([&] { return !heard.empty(); });

  EXPECT_EQ(store.window_geometry(), (SettingsStore::Geometry{900, 700, true}));
  EXPECT_FALSE(store.facets_shown());
  EXPECT_TRUE(store.autostart());
  EXPECT_TRUE(store.background());
  EXPECT_FALSE(store.confirm_before_quitting());
  EXPECT_TRUE(store.compact_rows());
  // Reads the raw key past the store's accessors, to pin down that true is stored as the string
  // "compact".
  gchar* density = g_settings_get_string(store.gsettings(), "row-density");
  EXPECT_STREQ(density, "compact");
  g_free(density);
  EXPECT_THAT(heard, ElementsAre(true));

  store.set_row_density(false);
  pump_until([&] { return heard.size() == 2; });
  EXPECT_THAT(heard, ElementsAre(true, false));
  // The writes went to the backend that other stores from open() share, so each key is put back;
  // otherwise a later test expecting defaults would see 900 by 700.
  for (const char* key : {"window-width", "window-height", "window-maximized", "facets-shown", "autostart",
                          "background", "confirm-before-quitting", "row-density"}) {
    g_settings_reset(store.gsettings(), key);
  }
}

TEST(SettingsStore, AReadOnlyWidthLeavesTheHeightUnwrittenWithOneWarning) {
  LockedStore locked({"window-width"});
  SettingsStore store(locked.settings);
  LogCapture log;
  store.set_window_size(800, 600);
  EXPECT_THAT(log.warnings(), ElementsAre("the window size did not persist (Can't set readonly key)"));
  // The width is refused first and the height stays 0 although its key is writable, so half a size
  // is never stored in this order.
  EXPECT_EQ(store.window_geometry(), (SettingsStore::Geometry{0, 0, false}));

  LockedStore height_locked({"window-height"});
  SettingsStore other(height_locked.settings);
  LogCapture log2;
  other.set_window_size(800, 600);
  EXPECT_THAT(log2.warnings(), ElementsAre("the window size did not persist (Can't set readonly key)"));
  // With the lock on the other key the width is already written when the height fails, and it
  // stays at 800: the first write is not rolled back.
  EXPECT_EQ(other.window_geometry().width, 800);
}

TEST(SettingsStore, EveryRefusedWriteNamesTheChoiceThatDidNotPersist) {
  LockedStore locked({"window-maximized", "facets-shown", "row-density", "autostart", "background",
                      "confirm-before-quitting"});
  SettingsStore store(locked.settings);
  LogCapture log;
  store.set_window_maximized(true);
  store.set_facets_shown(false);
  store.set_row_density(true);
  store.set_autostart(true);
  store.set_background(true);
  store.set_confirm_before_quitting(false);
  // ElementsAre checks order and number too: one warning per setter, in the order of the calls
  // above.
  EXPECT_THAT(log.warnings(),
              ElementsAre("the window state did not persist (Can't set readonly key)",
                          "the filter column's state did not persist (Can't set readonly key)",
                          "the row density did not persist (Can't set readonly key)",
                          "the autostart choice did not persist (Can't set readonly key)",
                          "the run-in-background choice did not persist (Can't set readonly key)",
                          "the quit-confirm choice did not persist (Can't set readonly key)"));
  EXPECT_FALSE(store.window_geometry().maximized);
  EXPECT_TRUE(store.facets_shown());
  EXPECT_FALSE(store.compact_rows());
  EXPECT_TRUE(store.confirm_before_quitting());
}

TEST(SettingsStore, ADensityOtherThanCompactCountsAsRich) {
  // Seeded straight into the backend, since set_row_density takes a bool and offers no way to
  // store a third word.
  LockedStore dense({}, {{"row-density", g_variant_new_string("dense")}});
  EXPECT_FALSE(SettingsStore(dense.settings).compact_rows());
  LockedStore compact({}, {{"row-density", g_variant_new_string("compact")}});
  EXPECT_TRUE(SettingsStore(compact.settings).compact_rows());
}

TEST(SettingsStore, InMemoryStartValuesAndListeners) {
  // A null GSettings selects the values in memory, which begin the same as the schema's defaults.
  SettingsStore store(nullptr);
  EXPECT_EQ(store.gsettings(), nullptr);
  EXPECT_EQ(store.window_geometry(), (SettingsStore::Geometry{0, 0, false}));
  EXPECT_FALSE(store.compact_rows());
  EXPECT_FALSE(store.autostart());
  EXPECT_FALSE(store.background());
  EXPECT_TRUE(store.confirm_before_quitting());
  EXPECT_TRUE(store.facets_shown());

  std::vector<std::string> heard;
  store.connect_row_density_changed([&](bool compact) { heard.push_back(compact ? "a:compact" : "a:rich"); });
  store.connect_row_density_changed([&](bool compact) { heard.push_back(compact ? "b:compact" : "b:rich"); });
  LogCapture log;
  store.set_row_density(true);
  // No main loop runs in between: in memory the listeners are called before set_row_density
  // returns, in the order they were connected.
  EXPECT_THAT(heard, ElementsAre("a:compact", "b:compact"));
  EXPECT_TRUE(store.compact_rows());

  store.set_window_size(640, 480);
  store.set_window_maximized(true);
  store.set_autostart(true);
  store.set_background(true);
  store.set_confirm_before_quitting(false);
  store.set_facets_shown(false);
  EXPECT_EQ(store.window_geometry(), (SettingsStore::Geometry{640, 480, true}));
  EXPECT_TRUE(store.autostart());
  EXPECT_TRUE(store.background());
  EXPECT_FALSE(store.confirm_before_quitting());
  EXPECT_FALSE(store.facets_shown());
  EXPECT_TRUE(log.warnings().empty());
}

// The default schema sources are read once per process, so the look-up without any schema runs in
// a child process of this test program with no schema directory at all.
TEST(SettingsStore, WithoutAnySchemaOneWarningAndValuesInMemory) {
  // The test runs itself: the parent starts this program again with the variable set, and the
  // child takes this branch and returns before it could start another.
  if (g_getenv("NIMBET_SETTINGS_CHILD")) {
    LogCapture log;
    auto store = SettingsStore::open("/nonexistent/schemas");
    EXPECT_EQ(store.gsettings(), nullptr);
    EXPECT_THAT(log.warnings(), ElementsAre("no com.nimbetapp.Nimbet settings schema is installed — "
                                            "preferences will not persist"));
    EXPECT_TRUE(store.confirm_before_quitting());
    return;
  }
  gchar* empty_dir = g_dir_make_tmp("nimbet-no-schemas-XXXXXX", nullptr);
  auto child = nimbet::testing::run_program(
      {nimbet::testing::self_path(),
       "--gtest_filter=SettingsStore.WithoutAnySchemaOneWarningAndValuesInMemory"},
      {{"GSETTINGS_SCHEMA_DIR", ""},
       {"XDG_DATA_DIRS", empty_dir},
       {"XDG_DATA_HOME", empty_dir},
       {"NIMBET_SETTINGS_CHILD", "1"}},
      true);
  // Works only on an empty directory, and only now that the child's result is in and nothing looks
  // there any more.
  g_rmdir(empty_dir);
  g_free(empty_dir);
  EXPECT_TRUE(child.exited && child.status == 0) << child.out << child.err;
  // The exit status alone is not enough: by default a filter that matches no test also ends with
  // 0, for instance after this test is renamed.
  EXPECT_THAT(child.out, ::testing::HasSubstr("[  PASSED  ] 1 test")) << child.out;
}

}  // namespace
