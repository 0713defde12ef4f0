// The sealed credential store: the core's bearer token in the file "credentials" of the data
// folder, sealed under a key derived from the desktop's application secret, with the observer
// through which the shell hears that the service refused the token.
#pragma once

#include <glib-object.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// The core's interface; angle brackets, since this file has the same name.
#include <credentials.hpp>

#include "glib/main_context_executor.hpp"
#include "seams/secret_key.hpp"

namespace nimbet::seams {

// Sends one error report: a context text and an error text (the crash-report client's
// `report_error`).
using ErrorReport = std::function<void(std::string_view context, std::string_view error)>;
// Told synchronously, on any thread, that the service refused the token.
using RejectionObserver = std::function<void(AuthFailure)>;

// The shell's view of the credential store: the core's interface and the rejection observer.
class ObservableCredentialStore : public CredentialStore {
 public:
  // The stored credential for the check of the stored session: as `load`, except that a stored
  // file that does not open under the key is a failure, so that the user hears of it.
  virtual Task<CredentialResult<CredentialState>> restore() = 0;
  virtual void set_rejection_observer(RejectionObserver observer) = 0;
};

// The file store. Its operations run one at a time in call order on the default main context; an
// operation whose caller went away before it started is skipped. The application secret is asked
// of the key source once per run and kept, wiped when the store goes away.
class PortalCredentialStore final : public ObservableCredentialStore {
 public:
  static constexpr std::string_view kFileName = "credentials";

  PortalCredentialStore(std::shared_ptr<KeySource> keys, ErrorReport report);
  ~PortalCredentialStore() override;

  // "{user data dir}/nimbet/credentials".
  static std::string default_path();
  const std::string& path() const;

  Task<CredentialResult<CredentialState>> load() override;
  Task<CredentialResult<CredentialState>> restore() override;
  Task<CredentialResult<void>> save(std::string token) override;
  Task<CredentialResult<void>> clear() override;
  // Calls the observer, if any, under the observer lock.
  void rejected(AuthFailure reason) override;
  // Replaces the observer; it must not call back into this.
  void set_rejection_observer(RejectionObserver observer) override;

  struct Shared;

 private:
  std::shared_ptr<Shared> s_;
  glib::MainContextExecutor executor_;
  std::mutex observer_mutex_;
  RejectionObserver observer_;
};

// "Unauthorized" or "ChannelRejected".
std::string_view auth_failure_name(AuthFailure failure);

// The observer the shell installs: logs "credentials rejected by the server ({})" at message level,
// then on the main loop (an idle callback at priority 200) calls `sign_out` with the window when it
// is still alive, or with none. Callable from any thread; touches no widget itself.
RejectionObserver report_credentials_rejected(GObject* window,
                                              std::function<void(glib::Ref<GObject>)> sign_out);

}  // namespace nimbet::seams
