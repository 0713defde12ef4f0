// Background residency and autostart through the desktop's Background portal: the request with its
// autostart command line, and the status line shown while the application runs in the background.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "seams/desktop_entry.hpp"
#include "seams/portal.hpp"
#include "task/task.hpp"

namespace nimbet::seams {

// What the desktop allows after a background request.
struct BackgroundGrant {
  bool background = false;  // the application may run in the background
  bool autostart = false;   // autostart is in effect
  bool operator==(const BackgroundGrant&) const = default;
};

// A grant, or the text of why the desktop could not be asked.
using BackgroundResult = std::expected<BackgroundGrant, std::string>;

// The desktop's consent to running in the background and starting with the session. Main thread only.
class Autostart {
 public:
  virtual ~Autostart() = default;
  // Asks for background residency, with autostart on or off; `start_hidden` makes an autostarted run
  // begin without its window.
  virtual Task<BackgroundResult> request_background(bool autostart, bool start_hidden) = 0;
  // Tells the desktop what the application does while in the background. Failures are only logged.
  virtual Task<void> set_status() = 0;
};

namespace autostart {

// The command line a session start runs, by how the program was installed.
struct CommandLine {
  std::optional<std::vector<std::string>> words;  // none: the request carries no command line
  bool path_not_utf8 = false;                     // left out because the program's path is not UTF-8
};

// Flatpak: "nimbet" "--hidden" when starting hidden, else none. Otherwise the program (APPIMAGE, else
// the executable), followed by "--hidden" when starting hidden; none when there is no usable path.
CommandLine command_line(const desktop_entry::ProgramFacts& facts, bool start_hidden);

}  // namespace autostart

class BackgroundPortal final : public Autostart {
 public:
  static constexpr std::string_view kTokenPrefix = "nimbet_autostart";
  static constexpr const char* kInterface = "org.freedesktop.portal.Background";

  // `response_wait`: how long to wait for the portal's `Response`.
  explicit BackgroundPortal(desktop_entry::ProgramFacts facts = desktop_entry::ProgramFacts::of_process(),
                            std::chrono::milliseconds response_wait = portal::kResponseWait)
      : facts_(std::move(facts)), response_wait_(response_wait) {}

  // A failure is logged as the warning "the background portal is not answering ({})".
  Task<BackgroundResult> request_background(bool autostart, bool start_hidden) override;
  Task<void> set_status() override;

 private:
  Task<BackgroundResult> ask(bool autostart, bool start_hidden);

  desktop_entry::ProgramFacts facts_;
  std::chrono::milliseconds response_wait_;
  std::atomic<std::uint64_t> counter_{0};
};

}  // namespace nimbet::seams
