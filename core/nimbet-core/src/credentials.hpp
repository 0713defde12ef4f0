// The core's credential-store platform interface: one bearer token of the signed-in account.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "task/task.hpp"

namespace nimbet {

enum class AuthFailure : std::uint8_t { Unauthorized, ChannelRejected };

struct CredentialState {
  enum class Kind : std::uint8_t { Stored, Empty, Locked };
  Kind kind = Kind::Empty;
  std::string token;  // Stored only

  static CredentialState stored(std::string t) { return {Kind::Stored, std::move(t)}; }
  static CredentialState empty() { return {Kind::Empty, {}}; }
  static CredentialState locked() { return {Kind::Locked, {}}; }
  bool operator==(const CredentialState&) const = default;
};

struct CredentialStoreError {
  std::string text;
  bool operator==(const CredentialStoreError&) const = default;
};

template <class T>
using CredentialResult = std::expected<T, CredentialStoreError>;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual Task<CredentialResult<CredentialState>> load() = 0;
  virtual Task<CredentialResult<void>> save(std::string token) = 0;
  // Removes the stored token; succeeds also when nothing was stored.
  virtual Task<CredentialResult<void>> clear() = 0;
  // Synchronous notice that the service refused the token the core held.
  virtual void rejected(AuthFailure reason) = 0;
};

}  // namespace nimbet
