// Crash reports of the program: `init_crash_reports` at start, `report_error` from the shell's
// unattended machinery. The endpoint is a build setting (empty by default, which sends nothing);
// SENTRY_DSN, SENTRY_RELEASE and SENTRY_ENVIRONMENT override endpoint, release and environment.
#pragma once

#include <string>
#include <string_view>

namespace nimbet {

// Keeps the crash-report client for the run; releasing it waits a bounded time (2 s) for the
// reports still queued, then stops the client.
class CrashGuard {
 public:
  CrashGuard() = default;
  ~CrashGuard();
  CrashGuard(CrashGuard&& other) noexcept : active_(other.active_) { other.active_ = false; }
  CrashGuard& operator=(CrashGuard&& other) noexcept;
  CrashGuard(const CrashGuard&) = delete;
  CrashGuard& operator=(const CrashGuard&) = delete;

  // True when the client runs (an endpoint is set and valid).
  bool active() const { return active_; }
  // Releases early; what the destructor does.
  void release();

 private:
  friend CrashGuard init_crash_reports(std::string_view dist);
  explicit CrashGuard(bool active) : active_(active) {}
  bool active_ = false;
};

// Starts the client once per process, on the main thread before any other thread: release
// "com.nimbetapp.Nimbet@{version}", environment "production", and `dist` (the packaging's text:
// "Flatpak", "AppImage" or "source") set on every report before it is sent. Installs the crash
// handler and queues the upload of crashes that earlier runs recorded.
CrashGuard init_crash_reports(std::string_view dist);

// Queues one error report whose message is "{context}: {error}". Returns at once; never fails.
void report_error(std::string_view context, std::string_view error);

}  // namespace nimbet
