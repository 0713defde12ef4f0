// How the program was installed, and the host facts it is told from.
#include "seams/packaging.hpp"

#include <glib.h>

namespace nimbet {

SystemHost::SystemHost() = default;

SystemHost SystemHost::with(std::map<std::string, std::string> vars, std::string flatpak_info_path,
                            std::string os_release_path) {
  SystemHost host;
  // Fills the optional even when `vars` is empty, so `var` then finds nothing instead of falling
  // back to the process environment.
  host.vars_.emplace(vars.begin(), vars.end());
  host.flatpak_info_path_ = std::move(flatpak_info_path);
  host.os_release_path_ = std::move(os_release_path);
  return host;
}

// The view is copied into a string because `g_getenv` needs a terminating null. An empty value
// counts as unset, so APPIMAGE="" does not make `detect` answer `AppImage`.
std::optional<std::string> SystemHost::var(std::string_view name) const {
  std::optional<std::string> value;
  if (vars_) {
    if (auto it = vars_->find(name); it != vars_->end()) value = it->second;
  } else if (const char* raw = g_getenv(std::string(name).c_str())) {
    value = raw;
  }
  if (!value || value->empty() ||
      !g_utf8_validate(value->data(), static_cast<gssize>(value->size()), nullptr)) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> SystemHost::os_release() const {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(os_release_path_.c_str(), &contents, &length, nullptr)) return std::nullopt;
  // Built from the length, not up to the first null byte: a null inside the file then fails the
  // UTF-8 check. An empty file passes and gives an empty text, not none.
  std::string text(contents, length);
  g_free(contents);
  // Shown in the about dialog's diagnostics: text that is not UTF-8 counts as unreadable.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  return text;
}

bool SystemHost::has_flatpak_info() const {
  return g_file_test(flatpak_info_path_.c_str(), G_FILE_TEST_EXISTS);
}

namespace packaging {

// The info file is asked first, so a Flatpak sandbox that also has APPIMAGE set still counts as
// Flatpak.
Packaging detect(const SystemHost& host) {
  if (host.has_flatpak_info()) return Packaging::Flatpak;
  if (host.var("APPIMAGE")) return Packaging::AppImage;
  return Packaging::Source;
}

// Can differ from `detect`: with the info file present but neither variable set, this gives
// `Source` and `detect` gives `Flatpak`.
Packaging from_environment(const SystemHost& host) {
  if (host.var("FLATPAK_ID")) return Packaging::Flatpak;
  if (host.var("APPIMAGE")) return Packaging::AppImage;
  return Packaging::Source;
}

std::string_view text(Packaging packaging) {
  switch (packaging) {
    case Packaging::Flatpak:
      return "Flatpak";
    case Packaging::AppImage:
      return "AppImage";
    case Packaging::Source:
      break;
  }
  // Outside the switch so that a value beyond the enumerators also returns a text.
  return "source";
}

}  // namespace packaging
}  // namespace nimbet
