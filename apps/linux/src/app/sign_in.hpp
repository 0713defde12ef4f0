// The session work of the window that runs as tasks on the main loop: a device-code sign-in from the
// log-in action carried to its end, its cancellation with the clean-up of whatever the cancelled
// attempt stored, and reading the stored credential at start and on retry-unlock, followed by the
// session check with the service.
#pragma once

#include <memory>
#include <optional>

#include "app/app.hpp"
#include "task/task.hpp"
#include "ui/window.hpp"

namespace nimbet::app {

// The running sign-in task's handle, shared by the log-in and cancel-log-in actions.
using AttemptSlot = std::shared_ptr<std::optional<JoinHandle>>;
// True from the start of a stored-session check until the stored credential has been read.
using UnlockBusy = std::shared_ptr<bool>;

// Begins an attempt (only from signed out), shows it and spawns its task into the slot.
void start_sign_in(NimbetWindow* window, const std::shared_ptr<App>& app, const AttemptSlot& slot);
// Stops the running attempt's task, signs out without a notice and cleans up after an attempt.
void on_cancel_log_in(NimbetWindow* window, const std::shared_ptr<App>& app, const AttemptSlot& slot);
// Spawns the sign-out that removes what an abandoned attempt may have saved.
void spawn_abandon_cleanup(const std::shared_ptr<App>& app);
// Spawns the stored-session check unless one is reading the credential.
void start_unlock(NimbetWindow* window, const std::shared_ptr<App>& app, const UnlockBusy& busy);

// The outcome of reading the stored credential.
RestoreOutcome restore_outcome(const CredentialResult<CredentialState>& loaded);

// GET /auth/session with the token: verified on any 2xx answer whatever it says.
Task<NimbetResult<>> check_session(std::shared_ptr<Nimbet> core, std::string token);

}  // namespace nimbet::app
