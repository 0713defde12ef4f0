// The sealed credential store: one queue of load, save and clear on the main context, the file
// reads and writes, and the log and report texts of every failure.
#include "seams/credentials.hpp"

#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <format>
#include <optional>
#include <span>
#include <vector>

#include "seams/private_file.hpp"
#include "seams/seal.hpp"
#include "task/completion.hpp"

namespace nimbet::seams {

struct PortalCredentialStore::Shared {
  struct Queued {
    std::function<bool()> abandoned;
    std::move_only_function<Task<void>()> run;
  };

  std::shared_ptr<KeySource> keys;
  ErrorReport report;
  std::string path;
  std::mutex mutex;
  std::deque<Queued> queue;
  bool draining = false;
  // The application secret once the key source gave it; read and written by the queue only.
  std::optional<SecretBytes> secret;
};

namespace {

using Shared = PortalCredentialStore::Shared;
using LoadResult = CredentialResult<CredentialState>;
using DoneResult = CredentialResult<void>;

// A short description of a system error's kind, for crash reports (no path, no user data).
std::string error_kind(int err) {
  switch (err) {
    case ENOENT: return "entity not found";
    case EACCES:
    case EPERM: return "permission denied";
    case EEXIST: return "entity already exists";
    case EISDIR: return "is a directory";
    case ENOTDIR: return "not a directory";
    case ENOSPC: return "no storage space";
    case EROFS: return "read-only filesystem or storage medium";
    case EIO: return "input/output error";
    case ELOOP: return "filesystem loop or indirection limit";
    case ENAMETOOLONG: return "invalid filename";
    case EDQUOT: return "filesystem quota exceeded";
    default: {
      const char* name = strerrorname_np(err);
      return name ? name : "uncategorized error";
    }
  }
}

struct Failure {
  std::string message;
  std::string detail;
};

Failure failed(std::string_view word, std::string_view reason, std::string detail) {
  return {std::format("credential store {} failed: {}", word, reason), std::move(detail)};
}

// Logs and reports the failure of `operation` (load, save or clear) and gives the core its text.
CredentialStoreError fail(Shared& s, std::string_view operation, Failure f) {
  g_warning("credentials %.*s: %s", static_cast<int>(operation.size()),
        operation.data(), f.message.c_str());
  if (s.report) s.report(std::format("credential store {} failed", operation), f.detail);
  return CredentialStoreError{std::move(f.message)};
}

// The application secret of this run: the one kept, else the key source's answer, kept when it is
// a secret. A secret outcome leaves the bytes in `s.secret`.
Task<KeyOutcome> secret_of_run(std::shared_ptr<Shared> s) {
  if (s->secret) co_return KeyOutcome::of_secret({});
  auto outcome = co_await s->keys->retrieve();
  if (outcome.kind == KeyOutcome::Kind::Secret) s->secret.emplace(std::move(outcome.secret));
  co_return outcome;
}

struct FileRead {
  std::vector<std::uint8_t> bytes;
  int error = 0;       // non-zero when the file was not read; ENOENT: no file
  std::string reason;  // the system error's text, or why the file is not read
  std::string kind;    // a short description of the failure's kind, for crash reports
};

FileRead read_file(const std::string& path) {
  FileRead r;
  auto file = read_private_file(path);
  if (file) {
    r.bytes.assign(file->begin(), file->end());
    return r;
  }
  // A file that is not regular or too large has no system error of its own.
  r.error = file.error().code != 0 ? file.error().code : -1;
  r.reason = private_file_reason(file.error());
  switch (file.error().kind) {
    case PrivateFileError::Kind::NotRegular: r.kind = "not a regular file"; break;
    case PrivateFileError::Kind::TooLarge: r.kind = "file too large"; break;
    case PrivateFileError::Kind::Open:
    case PrivateFileError::Kind::Read: r.kind = error_kind(r.error); break;
  }
  return r;
}

std::string folder_of(const std::string& path) {
  char* folder = g_path_get_dirname(path.c_str());
  std::string out = folder;
  g_free(folder);
  return out;
}

// What a load makes of a sealed file that does not open under the key: for the core nothing is
// stored; for the check of the stored session at start it is an unreadable credential.
enum class Unopenable : std::uint8_t { Absent, Failure };

Task<LoadResult> load_now(std::shared_ptr<Shared> s, Unopenable unopenable) {
  auto file = read_file(s->path);
  if (file.error == ENOENT) co_return CredentialState::empty();
  if (file.error) {
    auto reason = std::format("the stored credential is unreadable ({})", file.reason);
    co_return std::unexpected(fail(*s, "load", failed("read", reason, std::move(file.kind))));
  }
  auto key = co_await secret_of_run(s);
  switch (key.kind) {
    case KeyOutcome::Kind::Refused: co_return CredentialState::locked();
    case KeyOutcome::Kind::NoAnswer:
      g_warning("credentials read: credential store read did not answer in time");
      if (s->report) s->report("credential store read failed", "no answer");
      co_return CredentialState::locked();
    case KeyOutcome::Kind::Unreachable:
      // The file says nothing about the missing key: locked, as when the key is withheld.
      (void)fail(*s, "load", failed("read", key.message, std::move(key.detail)));
      co_return CredentialState::locked();
    case KeyOutcome::Kind::Failure:
      co_return std::unexpected(fail(*s, "load", failed("read", key.message, std::move(key.detail))));
    case KeyOutcome::Kind::Secret: break;
  }
  auto sealing_key = derive_credential_key(s->secret->view(), PortalCredentialStore::kFileName);
  if (!sealing_key) {
    co_return std::unexpected(
        fail(*s, "load", failed("read", "the stored credential could not be opened", "unopenable")));
  }
  auto token = open_sealed(*sealing_key, file.bytes);
  if (!token) {
    g_warning("the stored credential was not written under the key this app is given, "
              "so this session is signed out");
    if (unopenable == Unopenable::Failure) {
      co_return std::unexpected(CredentialStoreError{
          "credential store read failed: the stored credential does not open under this app's key"});
    }
    co_return CredentialState::empty();
  }
  co_return CredentialState::stored(std::move(*token));
}

Task<DoneResult> save_now(std::shared_ptr<Shared> s, std::string token) {
  struct Wipe {
    std::string& t;
    ~Wipe() { OPENSSL_cleanse(t.data(), t.size()); }
  } wipe{token};
  auto key = co_await secret_of_run(s);
  switch (key.kind) {
    case KeyOutcome::Kind::Refused:
      co_return std::unexpected(
          fail(*s, "save", failed("save", "the secret portal handed over no key", "withheld")));
    case KeyOutcome::Kind::NoAnswer:
      co_return std::unexpected(
          fail(*s, "save", {"credential store save did not answer in time", "no answer"}));
    case KeyOutcome::Kind::Unreachable:
    case KeyOutcome::Kind::Failure:
      co_return std::unexpected(fail(*s, "save", failed("save", key.message, std::move(key.detail))));
    case KeyOutcome::Kind::Secret: break;
  }
  std::optional<std::vector<std::uint8_t>> sealed;
  if (auto sealing_key = derive_credential_key(s->secret->view(), PortalCredentialStore::kFileName)) {
    sealed = seal(*sealing_key, token);
  }
  if (!sealed) {
    auto why = failed("save", "the bearer could not be sealed", "unsealable");
    co_return std::unexpected(fail(*s, "save", std::move(why)));
  }

  // Only this user may list or enter the folder that holds the credential and the local store.
  if (g_mkdir_with_parents(folder_of(s->path).c_str(), 0700) != 0) {
    int err = errno;
    co_return std::unexpected(fail(*s, "save", failed("save", g_strerror(err), error_kind(err))));
  }
  GError* error = nullptr;
  if (!write_private_file(s->path, std::span(reinterpret_cast<const char*>(sealed->data()), sealed->size()),
                          &error)) {
    auto e = glib::take_error(error);
    auto detail = std::format("{} {}", g_quark_to_string(e.domain), e.code);
    co_return std::unexpected(fail(*s, "save", failed("save", e.message, std::move(detail))));
  }
  co_return DoneResult{};
}

Task<DoneResult> clear_now(std::shared_ptr<Shared> s) {
  if (unlink(s->path.c_str()) != 0 && errno != ENOENT) {
    int err = errno;
    co_return std::unexpected(fail(*s, "clear", failed("clear", g_strerror(err), error_kind(err))));
  }
  co_return DoneResult{};
}

// Runs the queued operations one at a time until the queue is empty.
Task<void> drain(std::shared_ptr<Shared> s) {
  for (;;) {
    Shared::Queued next;
    {
      std::lock_guard lock(s->mutex);
      if (s->queue.empty()) {
        s->draining = false;
        co_return;
      }
      next = std::move(s->queue.front());
      s->queue.pop_front();
    }
    if (next.abandoned()) continue;
    co_await next.run();
  }
}

template <class T>
Task<void> deliver(Task<T> work, Completer<T> done) {
  done.complete(co_await std::move(work));
}

template <class T>
Task<T> await_done(Completion<T> done) {
  co_return co_await done;
}

// Queues `work(s)` behind every operation called before it and gives its result.
template <class T, class Work>
Task<T> queue_up(const std::shared_ptr<Shared>& s, Executor& executor, Work work) {
  Completion<T> done;
  auto completer = done.completer();
  Shared::Queued queued{
      [completer] { return completer.cancelled(); },
      [s, completer, work = std::move(work)]() mutable { return deliver<T>(work(s), completer); }};
  bool start = false;
  {
    std::lock_guard lock(s->mutex);
    s->queue.push_back(std::move(queued));
    start = !std::exchange(s->draining, true);
  }
  if (start) spawn(executor, drain(s));
  return await_done(std::move(done));
}

}  // namespace

PortalCredentialStore::PortalCredentialStore(std::shared_ptr<KeySource> keys, ErrorReport report)
    : s_(std::make_shared<Shared>()) {
  s_->keys = std::move(keys);
  s_->report = std::move(report);
  s_->path = default_path();
}

PortalCredentialStore::~PortalCredentialStore() = default;

std::string PortalCredentialStore::default_path() {
  g_autofree char* path = g_build_filename(g_get_user_data_dir(), "nimbet", kFileName.data(), nullptr);
  return path;
}

const std::string& PortalCredentialStore::path() const { return s_->path; }

Task<LoadResult> PortalCredentialStore::load() {
  return queue_up<LoadResult>(s_, executor_, [](std::shared_ptr<Shared> s) {
    return load_now(std::move(s), Unopenable::Absent);
  });
}

Task<LoadResult> PortalCredentialStore::restore() {
  return queue_up<LoadResult>(s_, executor_, [](std::shared_ptr<Shared> s) {
    return load_now(std::move(s), Unopenable::Failure);
  });
}

Task<DoneResult> PortalCredentialStore::save(std::string token) {
  return queue_up<DoneResult>(s_, executor_, [token = std::move(token)](std::shared_ptr<Shared> s) mutable {
    return save_now(std::move(s), std::move(token));
  });
}

Task<DoneResult> PortalCredentialStore::clear() {
  return queue_up<DoneResult>(s_, executor_,
                              [](std::shared_ptr<Shared> s) { return clear_now(std::move(s)); });
}

void PortalCredentialStore::rejected(AuthFailure reason) {
  std::lock_guard lock(observer_mutex_);
  if (observer_) observer_(reason);
}

void PortalCredentialStore::set_rejection_observer(RejectionObserver observer) {
  std::lock_guard lock(observer_mutex_);
  observer_ = std::move(observer);
}

std::string_view auth_failure_name(AuthFailure failure) {
  switch (failure) {
    case AuthFailure::Unauthorized: return "Unauthorized";
    case AuthFailure::ChannelRejected: return "ChannelRejected";
  }
  return "Unauthorized";
}

RejectionObserver report_credentials_rejected(GObject* window,
                                              std::function<void(glib::Ref<GObject>)> sign_out) {
  glib::WeakRef<GObject> weak(window);
  auto shared_sign_out = std::make_shared<std::function<void(glib::Ref<GObject>)>>(std::move(sign_out));
  return [weak, shared_sign_out](AuthFailure failure) {
    auto name = auth_failure_name(failure);
    g_message("credentials rejected by the server (%.*s)",
          static_cast<int>(name.size()), name.data());
    glib::idle_executor().post([weak, shared_sign_out] { (*shared_sign_out)(weak.lock()); });
  };
}

}  // namespace nimbet::seams
