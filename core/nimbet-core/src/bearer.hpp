// The bearer slot: the user's bearer token, filled lazily from the credential store by one load at a
// time that every caller arriving meanwhile shares, and dropped only when the refused token is still
// the current one.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "credentials.hpp"
#include "error.hpp"
#include "task/oneshot.hpp"
#include "task/task.hpp"

namespace nimbet {

// NotLoaded: nothing read yet, or the last read found the store locked or failing.
// Token: the current token. NoToken: nothing stored, signed out, or refused by the service.
struct BearerState {
  enum class Kind : std::uint8_t { NotLoaded, Token, NoToken };
  Kind kind = Kind::NotLoaded;
  std::string token;  // Token only
  bool operator==(const BearerState&) const = default;
};

class BearerSlot {
 public:
  using LoadAnswer = CredentialResult<CredentialState>;

  explicit BearerSlot(std::shared_ptr<CredentialStore> credentials);
  BearerSlot(const BearerSlot&) = delete;
  BearerSlot& operator=(const BearerSlot&) = delete;

  const std::shared_ptr<CredentialStore>& credentials() const { return s_->credentials; }

  // The token (a copy); nullopt while not loaded; "no bearer token set" in NoToken.
  NimbetResult<std::optional<std::string>> get() const;
  // True only in Token.
  bool is_set() const;
  // A copy of the state.
  BearerState state() const;

  // Drops the token only when the slot holds exactly `token`, then tells the credential store (after the
  // lock is released). Returns whether it dropped it.
  bool reject_if_current(AuthFailure failure, std::string_view token);
  // Token with the new text, whatever the state was.
  void set_token(std::string token);
  // NoToken, whatever the state was.
  void clear_token();

  // The credential store's answer: the in-flight load when there is one (as a follower), else a load of
  // its own that later callers share (as the leader). A follower whose leader was destroyed before it
  // answered loads by itself. The slot's state is not touched.
  Task<LoadAnswer> shared_load() const { return shared_load_in(s_); }
  // Applies an answer to the state found now: a store failure leaves the state and gives
  // CredentialStoreFailure; NoToken and Token keep their state; NotLoaded takes Stored and Empty.
  NimbetResult<std::string> apply(const LoadAnswer& answer);

 private:
  struct InFlight {
    OneShotReceiver<LoadAnswer> answer;
  };
  struct Shared {
    std::shared_ptr<CredentialStore> credentials;
    mutable std::shared_mutex state_mutex;
    BearerState state;
    std::mutex load_mutex;
    std::shared_ptr<InFlight> load;  // the load of the current leader, or a completed one
  };
  static Task<LoadAnswer> shared_load_in(std::shared_ptr<Shared> s);

  std::shared_ptr<Shared> s_;
};

}  // namespace nimbet
