// Installing the application's launcher through the desktop's DynamicLauncher portal: `PrepareInstall`
// shows the desktop's confirmation with the name and icon, `Install` writes the entry sent verbatim.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "seams/desktop_entry.hpp"
#include "seams/portal.hpp"
#include "task/task.hpp"

namespace nimbet::seams {

enum class InstallOutcome : std::uint8_t {
  Installed,
  Declined,    // refused, cancelled, answered in another form or without a token
  Unanswered,  // no answer to `PrepareInstall` within the waiting time
};

// An outcome, or the text of why nothing could be installed.
using InstallResult = std::expected<InstallOutcome, std::string>;

class LauncherInstaller {
 public:
  virtual ~LauncherInstaller() = default;
  // Asks nothing of the user itself; the desktop's dialog does. Awaited on the main context.
  virtual Task<InstallResult> install() = 0;
};

class DynamicLauncher final : public LauncherInstaller {
 public:
  static constexpr std::string_view kTokenPrefix = "nimbet_launcher";
  static constexpr const char* kInterface = "org.freedesktop.portal.DynamicLauncher";
  static constexpr const char* kIconResource =
      "/com/nimbetapp/Nimbet/hicolor/512x512/apps/com.nimbetapp.Nimbet.png";

  // The stored icon's bytes (a new reference), or null when it is not there.
  using IconSource = std::function<GBytes*()>;
  // The icon of the program's resource bundle.
  static GBytes* resource_icon();

  explicit DynamicLauncher(std::string app_id,
                           desktop_entry::ProgramFacts facts = desktop_entry::ProgramFacts::of_process(),
                           IconSource icon = resource_icon,
                           std::chrono::milliseconds response_wait = portal::kResponseWait)
      : app_id_(std::move(app_id)), facts_(std::move(facts)), icon_(std::move(icon)),
        response_wait_(response_wait) {}

  // Fails with "this build cannot name the file that would start it", "the app icon is not in this
  // binary's resources", the two texts of a missing session bus, or the message of a failed call
  // (which is also logged as the warning "the dynamic launcher portal did not install an entry ({})").
  Task<InstallResult> install() override;

 private:
  std::string app_id_;
  desktop_entry::ProgramFacts facts_;
  IconSource icon_;
  std::chrono::milliseconds response_wait_;
  std::atomic<std::uint64_t> counter_{0};
};

}  // namespace nimbet::seams
