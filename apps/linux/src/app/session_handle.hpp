// The shell's controller of the core's sign-in session: it remembers how reading the stored
// credential went, whether that credential turned out unreadable and which sign-in attempt is in
// flight, and answers every operation with the `SessionView` (ports/session_view.hpp) that the window shows.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "error.hpp"
#include "ports/session_view.hpp"
#include "session.hpp"

namespace nimbet::app {

// The notice key of a sign-out reason: "session_notice_" and the reason's name.
std::string_view notice_key(SignOutReason reason);

// The view of a core state: `restore_locked` turns Starting into Locked; `unreadable` gives a
// SignedOut state without reason the credentials-unreadable notice.
ports::SessionView session_view(const SessionState& state, bool restore_locked, bool unreadable);

// One sign-in attempt: its cancel flag (shared with the attempt's task) and its generation.
struct SignInAttempt {
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t generation = 0;
};

class SessionHandle {
 public:
  explicit SessionHandle(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  SessionHandle(const SessionHandle&) = delete;
  SessionHandle& operator=(const SessionHandle&) = delete;

  const std::shared_ptr<Session>& session() const { return session_; }

  ports::SessionView view() const;
  // Remembers the outcome and tells the core session.
  ports::SessionView restored(RestoreOutcome outcome);
  // Ignored once the attempt was cancelled; else the core signs out with the error's reason (and
  // ignores a stale generation).
  ports::SessionView sign_in_failed(const SignInAttempt& attempt, const NimbetError& error);
  // Takes the attempt out and raises its cancel flag, then signs out without a reason. The flag
  // says whether an attempt was in flight.
  std::pair<ports::SessionView, bool> cancel_sign_in();
  // Empties the attempt slot; signs in unless the attempt was cancelled. The flag says cancelled.
  std::pair<ports::SessionView, bool> signed_in(const SignInAttempt& attempt);
  // While signed in: a locked or failing credential store raises the unreadable flag and signs out;
  // no bearer token signs out; any other error changes nothing.
  ports::SessionView stored_session_failed(const NimbetError& error);
  // Begins an attempt from SignedOut: lowers the unreadable flag and puts the new attempt in the slot
  // (replacing any). Absent when the core session started none.
  std::optional<SignInAttempt> begin_sign_in();
  // The main-loop half of a rejected bearer: SignedIn becomes SignedOut with the rejection reason.
  ports::SessionView session_rejected();

  bool credentials_unreadable() const { return unreadable_.load(); }

 private:
  std::shared_ptr<Session> session_;
  mutable std::mutex restore_mutex_;
  std::optional<RestoreOutcome> last_restore_;
  std::atomic<bool> unreadable_{false};
  std::mutex attempt_mutex_;
  std::optional<SignInAttempt> attempt_;
};

// Schedules the rejection's main-loop step as one idle callback (priority 200) on the default main
// context: it signs the session out and hands the view to `show`, which shows it when the window
// still exists (and does nothing otherwise). Callable from any thread.
void schedule_rejection_sign_out(std::shared_ptr<SessionHandle> handle,
                                 std::function<void(const ports::SessionView&)> show);

}  // namespace nimbet::app
