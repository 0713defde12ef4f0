// The session handle and the mapping of core session states to views.
#include "app/session_handle.hpp"

#include <glib.h>
#include <glib/gi18n.h>  // N_ marks the keys; the callers translate them

namespace nimbet::app {

// Turns core session states into the views the window shows, and guards the shell's own facts
// about the session: the last restore outcome, the unreadable flag and the attempt in flight.
// Operations that return a view first update these facts and the core session, then build the view
// from a fresh snapshot. The outcome and the attempt each have their own mutex, held just for the
// copy or exchange and released before the core session is called.
std::string_view notice_key(SignOutReason reason) {
  switch (reason) {
    case SignOutReason::CredentialsUnreadable:
      return N_("session_notice_credentials_unreadable");
    case SignOutReason::SessionRejected:
      return N_("session_notice_session_rejected");
    case SignOutReason::GrantExpired:
      return N_("session_notice_grant_expired");
    case SignOutReason::GrantDeclined:
      return N_("session_notice_grant_declined");
    case SignOutReason::Offline:
      return N_("session_notice_offline");
    case SignOutReason::SignInFailed:
      return N_("session_notice_sign_in_failed");
  }
  return N_("session_notice_sign_in_failed");
}

ports::SessionView session_view(const SessionState& state, bool restore_locked, bool unreadable) {
  switch (state.kind) {
    case SessionState::Kind::Starting:
      return restore_locked ? ports::SessionView::locked() : ports::SessionView::starting();
    case SessionState::Kind::SignedOut:
      // A reason from the core wins; the unreadable flag supplies a notice just for a state that
      // has none.
      if (state.reason) return ports::SessionView::signed_out(notice_key(*state.reason));
      if (unreadable) return ports::SessionView::signed_out(notice_key(SignOutReason::CredentialsUnreadable));
      return ports::SessionView::signed_out();
    case SessionState::Kind::Authorizing:
      return ports::SessionView::signing_in(state.code);
    case SessionState::Kind::SignedIn:
      return ports::SessionView::signed_in();
  }
  return ports::SessionView::starting();
}

ports::SessionView SessionHandle::view() const {
  bool locked;
  {
    std::lock_guard lock(restore_mutex_);
    // Before the first restore the outcome is empty, which compares unequal to Locked, so a
    // starting session shows as starting.
    locked = last_restore_ == RestoreOutcome::Locked;
  }
  return session_view(session_->snapshot(), locked, unreadable_.load());
}

ports::SessionView SessionHandle::restored(RestoreOutcome outcome) {
  {
    std::lock_guard lock(restore_mutex_);
    // The outcome is stored before the core hears of it, so a view taken in between already uses
    // it.
    last_restore_ = outcome;
  }
  session_->credentials_loaded(outcome);
  return view();
}

ports::SessionView SessionHandle::sign_in_failed(const SignInAttempt& attempt, const NimbetError& error) {
  if (!attempt.cancelled->load()) session_->sign_in_failed(attempt.generation, error);
  return view();
}

std::pair<ports::SessionView, bool> SessionHandle::cancel_sign_in() {
  std::optional<SignInAttempt> taken;
  {
    std::lock_guard lock(attempt_mutex_);
    // Taking the attempt out under the lock lets just one of several cancel calls report it as in
    // flight, so the clean-up is not started twice.
    taken = std::exchange(attempt_, std::nullopt);
  }
  // The flag goes up before the core cancels, so a result arriving after that is treated as
  // cancelled.
  if (taken) taken->cancelled->store(true);
  session_->cancel_sign_in();
  return {view(), taken.has_value()};
}

std::pair<ports::SessionView, bool> SessionHandle::signed_in(const SignInAttempt& attempt) {
  {
    std::lock_guard lock(attempt_mutex_);
    // Once the slot is empty, a later cancel finds no attempt in flight and reports false.
    attempt_.reset();
  }
  bool cancelled = attempt.cancelled->load();
  if (!cancelled) session_->signed_in();
  return {view(), cancelled};
}

ports::SessionView SessionHandle::stored_session_failed(const NimbetError& error) {
  // The session may have been signed out while the check was running; its failure then has nothing
  // left to end.
  if (session_->snapshot().kind != SessionState::Kind::SignedIn) return view();
  switch (error.kind) {
    case NimbetError::Kind::CredentialStoreLocked:
    case NimbetError::Kind::CredentialStoreFailure:
      // Raised before signing out, so that a view of the signed-out state can already carry the
      // notice.
      unreadable_.store(true);
      session_->sign_out();
      break;
    case NimbetError::Kind::NoBearer:
      session_->sign_out();
      break;
    default:
      break;
  }
  return view();
}

std::optional<SignInAttempt> SessionHandle::begin_sign_in() {
  // The core decides whether an attempt may start. When it refuses, the unreadable flag and the
  // slot stay as they were.
  std::optional<std::uint64_t> generation = session_->begin_sign_in();
  if (!generation) return std::nullopt;
  unreadable_.store(false);
  SignInAttempt attempt;
  attempt.generation = *generation;
  {
    std::lock_guard lock(attempt_mutex_);
    // The copy shares the cancel flag through its pointer, so raising it through the slot is seen
    // by the holder of the returned attempt.
    attempt_ = attempt;
  }
  return attempt;
}

ports::SessionView SessionHandle::session_rejected() {
  session_->session_rejected();
  return view();
}

void schedule_rejection_sign_out(std::shared_ptr<SessionHandle> handle,
                                 std::function<void(const ports::SessionView&)> show) {
  struct Step {
    std::shared_ptr<SessionHandle> handle;
    std::function<void(const ports::SessionView&)> show;
  };
  // The step owns the handle and the callback until GLib runs the destroy function, which happens
  // after the single run or when the source is removed without running. An empty show still signs
  // the session out.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer data) -> gboolean {
        auto* step = static_cast<Step*>(data);
        ports::SessionView view = step->handle->session_rejected();
        if (step->show) step->show(view);
        return G_SOURCE_REMOVE;
      },
      new Step{std::move(handle), std::move(show)}, +[](gpointer d) { delete static_cast<Step*>(d); });
}

}  // namespace nimbet::app
