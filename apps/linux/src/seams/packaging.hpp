// How the program was installed (Flatpak, AppImage or a plain build), and the host facts it is told
// from: environment variables and a few system files, injectable for tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace nimbet {

// The host-facts interface of the shell.
class SystemHost {
 public:
  // The real host: the process environment, "/etc/os-release" and "/.flatpak-info".
  SystemHost();
  // A host with the given variables (and no others) and file paths.
  static SystemHost with(std::map<std::string, std::string> vars,
                         std::string flatpak_info_path = "/.flatpak-info",
                         std::string os_release_path = "/etc/os-release");

  // The value of an environment variable only when it is set, valid UTF-8 and not empty.
  std::optional<std::string> var(std::string_view name) const;
  // The text of the os-release file; none when it cannot be read as UTF-8 text.
  std::optional<std::string> os_release() const;
  // Whether the Flatpak info file exists.
  bool has_flatpak_info() const;

  const std::string& os_release_path() const { return os_release_path_; }
  const std::string& flatpak_info_path() const { return flatpak_info_path_; }

 private:
  std::optional<std::map<std::string, std::string, std::less<>>> vars_;  // none: the environment
  std::string flatpak_info_path_ = "/.flatpak-info";
  std::string os_release_path_ = "/etc/os-release";
};

enum class Packaging { Flatpak, AppImage, Source };

namespace packaging {

// By the Flatpak info file, then APPIMAGE: used by the device-id derivation and the Background
// portal request.
Packaging detect(const SystemHost& host = SystemHost());
// By the environment alone (FLATPAK_ID, then APPIMAGE): used for the update checker and crash reports.
Packaging from_environment(const SystemHost& host = SystemHost());
// "Flatpak", "AppImage" or "source".
std::string_view text(Packaging packaging);

}  // namespace packaging
}  // namespace nimbet
