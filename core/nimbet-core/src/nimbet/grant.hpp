// The sign-in task of the log-in action: authorize this device, open the approval page in the browser
// (or show the code when no browser opens), wait for the grant and report the outcome to the
// application's session controller. The application starts it on the main context and destroys it to
// cancel; it then stops at whatever wait it is in and runs none of its later steps.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "error.hpp"
#include "task/task.hpp"

namespace nimbet {

class Nimbet;

// One sign-in attempt: the generation that the session's begin_sign_in returned and the cancel flag
// shared with the application's session handle.
struct SignInAttempt {
  std::uint64_t generation = 0;
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

// The application's browser seam: opens an address with the desktop's URI launcher (on the main window
// while it exists); the launcher's error text when it could not.
class UriOpener {
 public:
  virtual ~UriOpener() = default;
  virtual Task<std::expected<void, std::string>> open_uri(std::string address) = 0;
};

// What the sign-in task needs of the application: its log, its session handle and the main window.
// Every operation that changes the session also shows the resulting view while the main window exists.
class SignInHost {
 public:
  virtual ~SignInHost() = default;
  // Logs a warning.
  virtual void warn(std::string text) = 0;
  // The session keeps the user code and verification address under the attempt's generation (the
  // session's code_issued); the handle's view is shown.
  virtual void code_issued(const SignInAttempt& attempt, std::string user_code,
                           std::string verification_uri) = 0;
  // The session handle's signed_in; true when the attempt had been cancelled.
  virtual bool signed_in(const SignInAttempt& attempt) = 0;
  // The session handle's sign_in_failed (which ignores the error of a cancelled attempt).
  virtual void sign_in_failed(const SignInAttempt& attempt, const NimbetError& error) = 0;
  // Starts the abandoned-sign-in clean-up (a sign-out) on the main context and returns at once.
  virtual void spawn_abandon_cleanup() = 0;
};

// The attempt in its order: authorize, check the approval address (an unusable one ends the attempt
// before the browser is asked and the code is never shown), open it, poll for the grant, report.
// A grant that arrives for a cancelled attempt starts the clean-up, so its token does not stay behind.
Task<void> device_sign_in(std::shared_ptr<Nimbet> core, std::shared_ptr<UriOpener> browser,
                          std::shared_ptr<SignInHost> host, std::optional<std::string> device_name,
                          SignInAttempt attempt);

}  // namespace nimbet
