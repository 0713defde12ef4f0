// The application secret from the desktop's Secret portal (`RetrieveSecret`), written by the portal
// into a pipe that this process hands over; the key source of the sealed credential store.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "seams/portal.hpp"
#include "seams/secret_bytes.hpp"
#include "task/task.hpp"

namespace nimbet::seams {

struct KeyOutcome {
  enum class Kind : std::uint8_t {
    Secret,       // the bytes read from the pipe, at least 16
    Refused,      // the portal answered with a code other than 0
    NoAnswer,     // no usable answer in time
    Unreachable,  // no session bus, or the portal's method call failed; `message` and `detail`
    Failure,      // `message`, and the short `detail` that crash reports carry
  };
  Kind kind = Kind::NoAnswer;
  SecretBytes secret;
  std::string message;
  std::string detail;

  static KeyOutcome of_secret(SecretBytes s) { return {Kind::Secret, std::move(s), {}, {}}; }
  static KeyOutcome refused() { return {Kind::Refused, {}, {}, {}}; }
  static KeyOutcome no_answer() { return {Kind::NoAnswer, {}, {}, {}}; }
  static KeyOutcome unreachable(std::string message, std::string detail) {
    return {Kind::Unreachable, {}, std::move(message), std::move(detail)};
  }
  static KeyOutcome failure(std::string message, std::string detail) {
    return {Kind::Failure, {}, std::move(message), std::move(detail)};
  }
};

// Anything that yields the application secret; awaited on the main context.
class KeySource {
 public:
  virtual ~KeySource() = default;
  virtual Task<KeyOutcome> retrieve() = 0;
};

// The portal keeps one secret per application id, and tells the id of an unsandboxed caller by what
// its connection registered (org.freedesktop.host.portal.Registry) before any other portal call; an
// unregistered connection gets the secret that every unsandboxed program of the user shares. The
// toolkit registers the process's shared connection only once, at start, and only when the portal is
// up then; so each retrieval opens a connection of its own and registers this application on it
// first, and the secret does not depend on the order in which the desktop's services started.
class SecretPortalKey final : public KeySource {
 public:
  static constexpr std::string_view kTokenPrefix = "nimbet_secret";
  static constexpr std::size_t kShortest = 16;
  static constexpr std::size_t kReadPiece = 256;
  static constexpr int kReadAttempts = 250;
  static constexpr std::chrono::milliseconds kReadPause{20};

  // `response_wait`: how long to wait for the portal's `Response`.
  explicit SecretPortalKey(std::chrono::milliseconds response_wait = portal::kResponseWait)
      : response_wait_(response_wait) {}

  std::chrono::milliseconds response_wait() const { return response_wait_; }
  Task<KeyOutcome> retrieve() override;

 private:
  std::chrono::milliseconds response_wait_;
  std::atomic<std::uint64_t> counter_{0};
};

}  // namespace nimbet::seams
