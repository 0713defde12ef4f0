// Reading the acknowledgement inventories with the already-parsed JSON value, which keeps every member
// (so a key given twice is seen), and ordering them for the list.
#include "ui/acknowledgements.hpp"

#include <glib.h>

#include <algorithm>
#include <format>
#include <set>
#include <utility>

#include "api/json_value.hpp"

namespace nimbet::ui {
namespace {

using api::JsonValue;

// Inventories are flat: an object of arrays of objects of arrays of objects.
constexpr std::size_t kMaxDepth = 16;

// The members of an object when no key is given twice; none otherwise.
const JsonValue::Object* unique_members(const JsonValue& v) {
  const auto* members = v.if_object();
  if (!members) return nullptr;
  std::set<std::string_view> seen;
  for (const auto& [key, value] : *members) {
    if (!seen.insert(key).second) return nullptr;
  }
  return members;
}

const std::string* required_text(const JsonValue& object, std::string_view key) {
  const JsonValue* v = object.find(key);
  return v ? v->if_string() : nullptr;
}

// An optional text member: absent or null gives none; any other kind fails.
bool optional_text(const JsonValue& object, std::string_view key, std::optional<std::string>& out) {
  const JsonValue* v = object.find(key);
  if (!v || v->is_null()) return true;
  const auto* s = v->if_string();
  if (!s) return false;
  out = *s;
  return true;
}

bool read_component(const JsonValue& v, AcknowledgedComponent& out) {
  if (!unique_members(v)) return false;
  const auto* name = required_text(v, "name");
  if (!name) return false;
  out.name = *name;
  return optional_text(v, "version", out.version) && optional_text(v, "repository", out.repository) &&
         optional_text(v, "homepage", out.homepage);
}

// The entries of one inventory in reading order, or none when the inventory is not valid.
std::optional<std::vector<Acknowledgement>> read_inventory(std::string_view text) {
  auto parsed = api::parse_json_value(text, kMaxDepth);
  if (!parsed || !unique_members(*parsed)) return std::nullopt;
  const JsonValue* entries = parsed->find("entries");
  const auto* attributions = entries ? entries->if_array() : nullptr;
  if (!attributions) return std::nullopt;
  std::vector<Acknowledgement> out;
  for (const auto& a : *attributions) {
    if (!unique_members(a)) return std::nullopt;
    const auto* license = required_text(a, "license");
    const auto* name = required_text(a, "name");
    const auto* licence_text = required_text(a, "text");
    const JsonValue* components = a.find("components");
    const auto* list = components ? components->if_array() : nullptr;
    if (!license || !name || !licence_text || !list) return std::nullopt;
    for (const auto& c : *list) {
      Acknowledgement entry{*license, *name, *licence_text, {}};
      if (!read_component(c, entry.component)) return std::nullopt;
      out.push_back(std::move(entry));
    }
  }
  return out;
}

std::string entry_key(const Acknowledgement& e) {
  return std::format("{}\n{}@{}\n{}", e.license, e.component.name, e.component.version.value_or(""), e.text);
}

std::string lower(const std::string& text) {
  char* folded = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out = folded ? folded : text;
  g_free(folded);
  return out;
}

}  // namespace

std::vector<Acknowledgement> read_acknowledgements(std::span<const std::string_view> inventories) {
  std::set<std::string> keys;
  std::vector<Acknowledgement> entries;
  for (const auto text : inventories) {
    auto read = read_inventory(text);
    if (!read) continue;
    for (auto& e : *read) {
      if (keys.insert(entry_key(e)).second) entries.push_back(std::move(e));
    }
  }
  struct Keyed {
    std::string name;
    std::string version;
    Acknowledgement entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (auto& e : entries) {
    keyed.push_back({lower(e.component.name), e.component.version.value_or(""), std::move(e)});
  }
  // std::string compares by char; compare as unsigned bytes so UTF-8 sorts by code point.
  const auto bytes_less = [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
  };
  std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    if (a.name != b.name) return bytes_less(a.name, b.name);
    return bytes_less(a.version, b.version);
  });
  std::vector<Acknowledgement> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.entry));
  return out;
}

std::string shorten_address(std::string_view address) {
  const auto at = address.find("://");
  return std::string(at == std::string_view::npos ? address : address.substr(at + 3));
}

}  // namespace nimbet::ui
