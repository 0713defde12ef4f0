// The identity this desktop registers under: the host name and a device id kept in the file
// "device-id" of the program's data folder, or derived from the machine and user when no file can
// be kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "seams/packaging.hpp"

namespace nimbet {

struct DeviceIdentity {
  std::string name;               // the host name
  std::optional<std::string> id;  // none when it could be neither kept nor derived
};

// Where the identity comes from; the defaults are the real places.
struct DeviceIdSources {
  std::string data_dir;  // the user data directory; the file is "{data_dir}/nimbet/device-id"
  std::string machine_id_path = "/etc/machine-id";
  unsigned uid = 0;
  Packaging packaging = Packaging::Source;

  // The user data directory, the caller's user id and the detected packaging.
  static DeviceIdSources system();
};

// Reads the device id, writing a fresh one when there is no file, else derives one. Never fails;
// problems are logged as warnings.
DeviceIdentity load_device_id(std::string_view app_id);
DeviceIdentity load_device_id(std::string_view app_id, const DeviceIdSources& sources);

// Whether a stored id is usable: 1 to 255 characters, all printable ASCII from "!" to "~".
bool is_valid_device_id(std::string_view id);
// The id of the first "id=" line of the file's text (CRLF accepted); none when that line is not
// usable or there is none.
std::optional<std::string> parse_device_id_file(std::string_view text);
// The file's text for an id: two comment lines and "id={id}".
std::string device_id_file_text(std::string_view id);
// The 64 lower-case hexadecimal digits of HMAC-SHA256 over "{machine id}:{uid}", keyed by a fixed
// text made from the application id (another one under Flatpak).
std::string derived_device_id(std::string_view app_id, std::string_view machine_id, unsigned uid,
                              Packaging packaging);

}  // namespace nimbet
