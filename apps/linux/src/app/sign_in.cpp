// The sign-in, cancel, clean-up and stored-session tasks of the window, each spawned on the App's
// main-context executor and holding the window weakly.
#include "app/sign_in.hpp"

#include <glib.h>

#include <format>
#include <string>
#include <utility>

#include "endpoints.hpp"
#include "glib/ref.hpp"
#include "nimbet.hpp"
#include "nimbet/auth.hpp"
#include "nimbet/exchange.hpp"
#include "nimbet/grant.hpp"
#include "nimbet_state.hpp"
#include "requests.hpp"
#include "ui/window/surfaces.hpp"

namespace nimbet::app {
namespace {

using WeakWindow = glib::WeakRef<NimbetWindow>;

// Carries out the window's session work as tasks and puts each resulting view on the window if it
// still exists. A sign-in takes an attempt from the session handle and gives it to the core's
// device sign-in, which calls back into a host object that updates the handle and shows the new
// view. Cancelling stops that task, tells the handle and, if an attempt was in flight, spawns a
// sign-out to clear what it stored. The stored-session path reads the credential, shows the
// outcome, and checks the token with the service when one was found.
void show(const WeakWindow& window, const ports::SessionView& view) {
  if (auto w = window.lock()) ui::window::apply_session_state(w.get(), view);
}

// The text is passed as an argument, not as the format, so a percent sign in it is printed
// literally.
void log(GLogLevelFlags level, const std::string& text) { g_log(G_LOG_DOMAIN, level, "%s", text.c_str()); }

// The App's browser, over the window while it exists.
class WindowOpener final : public UriOpener {
 public:
  WindowOpener(std::weak_ptr<App> app, WeakWindow window)
      : app_(std::move(app)), window_(std::move(window)) {}

  Task<std::expected<void, std::string>> open_uri(std::string address) override {
    // The locked pointer stays in the coroutine frame and keeps the App alive until the address
    // has been handled.
    auto app = app_.lock();
    if (!app) co_return std::unexpected(std::string("the application is gone"));
    glib::Ref<GtkWindow> parent;
    // Without a window the parent stays null and the address is still passed on.
    if (auto w = window_.lock()) parent = glib::Ref<GtkWindow>::share(GTK_WINDOW(w.get()));
    co_return co_await app->open_uri(std::move(address), std::move(parent));
  }

 private:
  std::weak_ptr<App> app_;
  WeakWindow window_;
};

// The session handle's side of one attempt, showing each view while the window exists.
class WindowSignInHost final : public SignInHost {
 public:
  WindowSignInHost(std::shared_ptr<App> app, WeakWindow window, app::SignInAttempt attempt)
      : app_(std::move(app)), window_(std::move(window)), attempt_(std::move(attempt)) {}

  void warn(std::string text) override { log(G_LOG_LEVEL_WARNING, text); }
  void code_issued(const nimbet::SignInAttempt& attempt, std::string user_code,
                   std::string verification_uri) override {
    (void)app_->session->session()->code_issued(attempt.generation, std::move(user_code),
                                                 std::move(verification_uri));
    // The view is read back from the session, so it shows the state the session really has,
    // whether or not it took the code.
    show(window_, app_->session->view());
  }
  bool signed_in(const nimbet::SignInAttempt&) override {
    // The handle gets the attempt stored here, not the core's parameter, which is a separate type.
    // Returning the cancelled flag tells the core's sign-in that its result was not accepted.
    auto [view, cancelled] = app_->session->signed_in(attempt_);
    show(window_, view);
    return cancelled;
  }
  void sign_in_failed(const nimbet::SignInAttempt&, const NimbetError& error) override {
    show(window_, app_->session->sign_in_failed(attempt_, error));
  }
  void spawn_abandon_cleanup() override { app::spawn_abandon_cleanup(app_); }

 private:
  std::shared_ptr<App> app_;
  WeakWindow window_;
  app::SignInAttempt attempt_;
};

// The App is taken by value so that it lives in the coroutine frame until the sign-out ends. A
// failure is logged and not retried.
Task<void> abandon_cleanup_task(std::shared_ptr<App> app) {
  auto result = co_await sign_out(app->core);
  if (!result) {
    log(G_LOG_LEVEL_WARNING,
        std::format("the abandoned sign-in may have left a credential behind ({})",
                    to_string(result.error())));
  }
}

Task<void> verify_stored_session(std::shared_ptr<App> app, UnlockBusy busy, WeakWindow window) {
  auto loaded = co_await app->credentials->restore();
  const RestoreOutcome outcome = restore_outcome(loaded);
  ports::SessionView view = app->session->restored(outcome);
  *busy = false;
  // Busy is already lowered here, so the user can retry a locked store at once, and a slow check
  // with the service does not block that.
  show(window, view);
  if (outcome != RestoreOutcome::Found) co_return;

  auto token = co_await app->core->bearer_token();
  // A failure to get the token becomes the check's result, so both kinds of failure go through the
  // same handling below.
  NimbetResult<> checked = token ? co_await check_session(app->core, *token)
                                 : NimbetResult<>(std::unexpected(token.error()));
  if (checked) co_return;
  // A refused token is dropped from the bearer slot, if it is still the current one.
  if (token) reject_on_auth_failure(*app->core, checked.error(), *token);
  log(G_LOG_LEVEL_MESSAGE, std::format("the stored session did not verify ({})", to_string(checked.error())));
  // The handle decides whether the error ends the session; for many errors the view comes back
  // unchanged.
  show(window, app->session->stored_session_failed(checked.error()));
}

}  // namespace

RestoreOutcome restore_outcome(const CredentialResult<CredentialState>& loaded) {
  // A failed read is kept apart from an empty store: the first gives Unreadable, the second
  // Missing.
  if (!loaded) return RestoreOutcome::Unreadable;
  switch (loaded->kind) {
    case CredentialState::Kind::Stored:
      return RestoreOutcome::Found;
    case CredentialState::Kind::Locked:
      return RestoreOutcome::Locked;
    case CredentialState::Kind::Empty:
      break;
  }
  return RestoreOutcome::Missing;
}

// Both parameters are taken by value because the coroutine is suspended during the exchange and
// must not depend on the caller's objects. A transport error and an answer that does not decode
// both come back as the error.
Task<NimbetResult<>> check_session(std::shared_ptr<Nimbet> core, std::string token) {
  RequestSpec spec{.endpoint = endpoints::session_status, .bearer = token};
  auto answer = co_await exchange(core->state().http, request_without_body(core->state().config, spec));
  if (!answer) co_return std::unexpected(answer.error());
  // Any 2xx answer that decodes verifies the session, whatever its `authenticated` says.
  auto status = decode_success<api::SessionStatus>(*answer);
  if (!status) co_return std::unexpected(status.error());
  co_return NimbetResult<>();
}

void start_sign_in(NimbetWindow* window, const std::shared_ptr<App>& app, const AttemptSlot& slot) {
  // Only a signed-out session starts an attempt; the handle lowers the unreadable flag and keeps it.
  std::optional<SignInAttempt> attempt = app->session->begin_sign_in();
  // Nothing has been touched yet: a refused start leaves the window and any running task in the
  // slot alone.
  if (!attempt) return;
  ui::window::apply_session_state(window, app->session->view());
  WeakWindow weak(window);
  // The core's attempt shares the cancel flag with the handle's, so a cancel through the handle
  // also reaches the core's sign-in.
  nimbet::SignInAttempt core_attempt{attempt->generation, attempt->cancelled};
  auto host = std::make_shared<WindowSignInHost>(app, weak, *attempt);
  auto opener = std::make_shared<WindowOpener>(app, weak);
  *slot = spawn(*app->executor, device_sign_in(app->core, std::move(opener), std::move(host),
                                               app->device.name, std::move(core_attempt)));
}

void on_cancel_log_in(NimbetWindow* window, const std::shared_ptr<App>& app, const AttemptSlot& slot) {
  // The slot is emptied before the task is cancelled, so a second cancel finds no task to stop.
  if (std::optional<JoinHandle> running = std::exchange(*slot, std::nullopt)) running->cancel();
  auto [view, in_flight] = app->session->cancel_sign_in();
  // The window may be null; the session is still cancelled and the clean-up still spawned.
  if (window) ui::window::apply_session_state(window, view);
  // The cancelled task may already have saved a credential, which would otherwise be found at the
  // next start.
  if (in_flight) spawn_abandon_cleanup(app);
}

void spawn_abandon_cleanup(const std::shared_ptr<App>& app) {
  // The handle is not put in the attempt slot, so cancelling a later sign-in does not stop this
  // clean-up.
  spawn(*app->executor, abandon_cleanup_task(app));
}

void start_unlock(NimbetWindow* window, const std::shared_ptr<App>& app, const UnlockBusy& busy) {
  // The flag is raised before the task is spawned, so a second call returns here even if the first
  // task has not run yet.
  if (*busy) return;
  *busy = true;
  ui::window::show_unlock_busy(window);
  spawn(*app->executor, verify_stored_session(app, busy, WeakWindow(window)));
}

}  // namespace nimbet::app
