// The device identity: the kept device-id file, or an id derived from the machine and user.
#include "seams/device.hpp"

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <format>
#include <expected>

#include "seams/private_file.hpp"

namespace nimbet {
namespace {

// Gives this device an id that stays the same from run to run. The id kept in the data folder
// comes first, and a random one is written there when the file is missing. If the file can be
// neither used nor created, the reason travels back to load_device_id, which derives an id from
// the machine id and user id instead and logs that reason. The file's text format is written and
// parsed here too, so those two functions must change together.
constexpr std::string_view kNoUsableLine = "it carries no usable id line";

// Strips ASCII whitespace whatever the locale, and returns a copy, so the result outlives the
// buffer it was cut from.
std::string trim(std::string_view text) {
  auto is_space = [](char c) { return g_ascii_isspace(c); };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Takes ownership of `error` and frees it; the caller's own pointer is not reset and must not be
// used afterwards. A null error gives "unknown error".
std::string take_message(GError* error) {
  std::string message = error && error->message ? error->message : "unknown error";
  g_clear_error(&error);
  return message;
}

// Why the device-id file could not be read: the system's error with the file named, or what is
// wrong with the file.
std::string read_failure(const std::string& path, const seams::PrivateFileError& error) {
  switch (error.kind) {
    case seams::PrivateFileError::Kind::Open:
      return std::format("Failed to open file “{}”: {}", path, g_strerror(error.code));
    case seams::PrivateFileError::Kind::Read:
      return std::format("Failed to read from file “{}”: {}", path, g_strerror(error.code));
    case seams::PrivateFileError::Kind::NotRegular:
    case seams::PrivateFileError::Kind::TooLarge: break;
  }
  return seams::private_file_reason(error);
}

// The stored id, or the reason there is none.
std::expected<std::string, std::string> read_or_create(const std::string& folder) {
  auto path = folder + "/device-id";
  auto read = seams::read_private_file(path);
  if (read) {
    const std::string& text = *read;
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
      return std::unexpected("it is not valid UTF-8 text");
    }
    if (auto id = parse_device_id_file(text)) return *id;
    return std::unexpected(std::string(kNoUsableLine));
  }
  // Only a missing file leads to a new id. A file that is unreadable or has no usable line is left
  // untouched, so an existing identity is not overwritten.
  if (!read.error().missing()) return std::unexpected(read_failure(path, read.error()));

  // Only this user may list or enter the data folder.
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    // errno is saved first, since the calls that build the message may change it.
    int code = errno;
    return std::unexpected(std::format("Error creating folder {}: {}", folder, g_strerror(code)));
  }
  gchar* uuid = g_uuid_string_random();
  std::string id(uuid);
  g_free(uuid);
  auto text = device_id_file_text(id);
  GError* error = nullptr;
  // An id that could not be written is dropped, because the next run would draw a different one;
  // the derived id takes its place.
  if (!seams::write_private_file(path, text, &error)) {
    return std::unexpected(take_message(error));
  }
  return id;
}

}  // namespace

// `machine_id_path` is not set here and keeps the default of the struct.
DeviceIdSources DeviceIdSources::system() {
  DeviceIdSources sources;
  sources.data_dir = g_get_user_data_dir();
  sources.uid = static_cast<unsigned>(getuid());
  sources.packaging = packaging::detect();
  return sources;
}

bool is_valid_device_id(std::string_view id) {
  if (id.empty() || id.size() > 255) return false;
  for (char c : id) {
    // Accepts printable ASCII without the space. Bytes above 127 fail one of the two comparisons
    // whether char is signed or not.
    if (c < '!' || c > '~') return false;
  }
  return true;
}

// The first line that starts with "id=" decides. Blank lines, comments and other keys are skipped,
// so "# note", then " id= abc " gives "abc", whereas "id = abc" is not recognised.
std::optional<std::string> parse_device_id_file(std::string_view text) {
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = trim(text.substr(0, end));  // trimming also drops a carriage return before the feed
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.starts_with('#') || !line.starts_with("id=")) continue;
    auto id = trim(std::string_view(line).substr(3));
    if (is_valid_device_id(id)) return id;
    // An invalid id ends the search, even if a valid "id=" line follows.
    return std::nullopt;
  }
  return std::nullopt;
}

std::string device_id_file_text(std::string_view id) {
  return std::format(
      "# Random designation for this device. Do not modify. Changing the contents\n"
      "# will make Nimbet think this is a new device.\n"
      "id={}\n",
      id);
}

std::string derived_device_id(std::string_view app_id, std::string_view machine_id, unsigned uid,
                              Packaging packaging) {
  // Key and message together fix the result, so a change to either format gives a new id to every
  // device that relies on derivation. The suffix keeps a Flatpak install apart from another
  // install for the same user. With machine id "abc" and user 1000 the message is "abc:1000", and
  // the HMAC-SHA256 comes out as 64 hex digits, which is_valid_device_id accepts.
  auto key = std::format("{}/device-id/v1{}", app_id, packaging == Packaging::Flatpak ? "/flatpak" : "");
  auto message = std::format("{}:{}", machine_id, uid);
  gchar* hex = g_compute_hmac_for_string(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(key.data()),
                                         key.size(), message.data(), static_cast<gssize>(message.size()));
  std::string out(hex);
  g_free(hex);
  return out;
}

DeviceIdentity load_device_id(std::string_view app_id) {
  return load_device_id(app_id, DeviceIdSources::system());
}

// The host name is filled in on every path, the id only when one was stored or derived. A derived
// id is not written to disk, so each call tries the file first, and a file that has become usable
// or can now be created replaces the derived id.
DeviceIdentity load_device_id(std::string_view app_id, const DeviceIdSources& sources) {
  DeviceIdentity identity;
  identity.name = g_get_host_name();
  auto stored = read_or_create(sources.data_dir + "/nimbet");
  if (stored) {
    identity.id = *stored;
    return identity;
  }
  const auto& reason = stored.error();
  gchar* contents = nullptr;
  std::string machine_id;
  if (g_file_get_contents(sources.machine_id_path.c_str(), &contents, nullptr, nullptr)) {
    machine_id = trim(contents);
    g_free(contents);
  }
  // Without a machine id the message would be just ":1000" for user 1000, the same on every such
  // machine, so no id is derived.
  if (!machine_id.empty()) {
    identity.id = derived_device_id(app_id, machine_id, sources.uid, sources.packaging);
    g_warning("no device id could be stored, so one is derived from this machine and user (%s)",
              reason.c_str());
  } else {
    g_warning(
        "no device id could be stored and none could be derived, so this machine registers nothing (%s)",
        reason.c_str());
  }
  return identity;
}

}  // namespace nimbet
