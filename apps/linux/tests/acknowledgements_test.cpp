// Tables for reading the acknowledgement inventories and shortening addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "ui/acknowledgements.hpp"

namespace nimbet::ui {
namespace {

// "name@version" of every entry, in listing order.
std::vector<std::string> listed(std::vector<std::string_view> inventories) {
  std::vector<std::string> out;
  for (const auto& e : read_acknowledgements(inventories)) {
    // A component without a version leaves nothing after the at sign, as in "beta@ MIT", so an
    // absent and an empty version look the same here.
    out.push_back(e.component.name + "@" + e.component.version.value_or("") + " " + e.license);
  }
  return out;
}

// The names are out of order, two of them differ only in case, and the version is absent, a string
// and null in turn.
constexpr std::string_view kMit = R"({"entries":[{"license":"MIT","name":"MIT License","text":"Permission...",
  "components":[{"name":"beta"},{"name":"Alpha","version":"2"},{"name":"alpha","version":null}]}]})";

TEST(Acknowledgements, OneEntryPerComponentSortedByLowerCaseName) {
  // Both spellings of alpha share one lower-case key, so the version decides: none comes before
  // "2", although "Alpha" is read first.
  EXPECT_EQ(listed({kMit}), (std::vector<std::string>{"alpha@ MIT", "Alpha@2 MIT", "beta@ MIT"}));
  const auto entries = read_acknowledgements(std::vector<std::string_view>{kMit});
  ASSERT_EQ(entries.size(), 3u);
  // The licence name and text belong to the attribution and are repeated on each entry made from
  // its components.
  EXPECT_EQ(entries[1].name, "MIT License");
  EXPECT_EQ(entries[1].text, "Permission...");
  EXPECT_FALSE(entries[0].component.version) << "a null version is none";
}

// With equal lower-case names and no versions nothing is left to compare, so the sort has to be
// stable. Names that differ only in case are not duplicates, and both stay.
TEST(Acknowledgements, EqualNamesKeepTheirReadingOrder) {
  constexpr std::string_view inv = R"({"entries":[{"license":"X","name":"X","text":"t","components":[
    {"name":"beta"},{"name":"Alpha"},{"name":"alpha"}]}]})";
  EXPECT_EQ(listed({inv}), (std::vector<std::string>{"Alpha@ X", "alpha@ X", "beta@ X"}));
}

TEST(Acknowledgements, AccentsLowerCaseByFullUnicodeMapping) {
  constexpr std::string_view inv = R"({"entries":[{"license":"X","name":"X","text":"t","components":[
    {"name":"Zeta"},{"name":"Éclair"},{"name":"eclair"}]}]})";
  // "é" (U+00E9) sorts after every ASCII letter byte by byte.
  EXPECT_EQ(listed({inv}), (std::vector<std::string>{"eclair@ X", "Zeta@ X", "Éclair@ X"}));
}

// Name, version and licence id together identify an entry. The second inventory differs from the
// first only in licence name and homepage, so it adds nothing, while version 2.10 makes an entry
// of its own.
TEST(Acknowledgements, RepeatsAcrossInventoriesAreDropped) {
  constexpr std::string_view a = R"({"entries":[{"license":"L","name":"N","text":"t",
    "components":[{"name":"glib","version":"2.84"}]}]})";
  constexpr std::string_view same = R"({"entries":[{"license":"L","name":"Other name","text":"t",
    "components":[{"name":"glib","version":"2.84","homepage":"https://x"}]}]})";
  constexpr std::string_view newer = R"({"entries":[{"license":"L","name":"N","text":"t",
    "components":[{"name":"glib","version":"2.10"}]}]})";
  EXPECT_EQ(listed({a, same, newer}), (std::vector<std::string>{"glib@2.10 L", "glib@2.84 L"}));
}

// Each row holds one defect. Several of them come after a complete component or beside one, so a
// reader that kept what it had parsed before the defect would show up here.
TEST(Acknowledgements, AnInvalidInventoryIsSkippedWhole) {
  const std::vector<std::pair<const char*, std::string_view>> bad = {
      {"repeated key", R"({"entries":[],"entries":[]})"},
      {"repeated attribution key",
       R"({"entries":[{"license":"L","license":"M","name":"N","text":"t","components":[{"name":"c"}]}]})"},
      {"repeated component key",
       R"({"entries":[{"license":"L","name":"N","text":"t","components":[{"name":"c","name":"d"}]}]})"},
      {"trailing text", R"({"entries":[{"license":"L","name":"N","text":"t","components":[{"name":"c"}]}]} x)"},
      {"missing field", R"({"entries":[{"license":"L","name":"N","components":[{"name":"c"}]}]})"},
      {"missing component name", R"({"entries":[{"license":"L","name":"N","text":"t","components":[{}]}]})"},
      {"wrong version kind",
       R"({"entries":[{"license":"L","name":"N","text":"t","components":[{"name":"c","version":3}]}]})"},
      {"no entries", R"({"other":1})"},
      {"not JSON", "{"},
  };
  for (const auto& [name, inventory] : bad) {
    // The three entries are those of kMit, so a bad inventory adds nothing and does not stop the
    // next one from being read.
    EXPECT_EQ(listed({inventory, kMit}).size(), 3u) << name;
    // Read alone, the same inventory gives an empty list.
    EXPECT_TRUE(listed({inventory}).empty()) << name;
  }
  EXPECT_EQ(listed({R"({"entries":[{"license":"L","name":"N","text":"t","extra":[1],"components":[
    {"name":"c","other":{}}]}],"generator":"x"}  )"}),
            (std::vector<std::string>{"c@ L"}))
      << "unknown keys and trailing white space are fine";
}

TEST(Acknowledgements, ShortenAddress) {
  EXPECT_EQ(shorten_address("https://gitlab.gnome.org/GNOME/gtk"), "gitlab.gnome.org/GNOME/gtk");
  EXPECT_EQ(shorten_address("sqlite.org"), "sqlite.org");
  // Only the text up to the first "://" is cut, so a later one stays in the result. An address
  // without a scheme comes back unchanged.
  EXPECT_EQ(shorten_address("a://b://c"), "b://c");
}

}  // namespace
}  // namespace nimbet::ui

#include "ui/acknowledgements_data.hpp"

namespace nimbet::ui {
namespace {

// Reads the inventories built into the program, not a sample, so a library that drops out of the
// generated data fails here by name.
TEST(Acknowledgements, TheBuiltInventoryNamesEveryLinkedLibraryWithItsLicence) {
  const auto entries = read_acknowledgements(kAcknowledgementInventories);
  for (const char* name : {"Boost", "GdkPixbuf", "GLib", "GTK", "libadwaita", "libcurl", "libdw", "OpenSSL",
                           "simdjson", "SQLite"}) {
    // The comparison is exact, including case, so a component has to be listed with the spelling
    // used above.
    auto it = std::ranges::find_if(entries, [&](const auto& e) { return e.component.name == name; });
    // This has to be an assertion that ends the test, since the iterator is dereferenced right
    // after it.
    ASSERT_NE(it, entries.end()) << name;
    EXPECT_FALSE(it->license.empty()) << name;
    EXPECT_FALSE(it->text.empty()) << name;
    EXPECT_TRUE(it->component.version) << name;
  }
}

}  // namespace
}  // namespace nimbet::ui
