// A scripted WebSocket: the connector hands out sockets that log connects (address and headers),
// sent messages and closes; the test queues incoming messages, peer closes and drops, and may
// script connect and send failures. Behaves as the real transport does without a connection:
// send and recv fail with 1006 "not connected", close succeeds.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "credentials.hpp"
#include "task/completion.hpp"
#include "ws.hpp"

namespace nimbet::testing {

class ScriptedSocket final : public WsSocket {
 public:
  struct Connect {
    std::string url;
    HeaderList headers;
  };
  struct Close {
    std::uint16_t code;
    std::string reason;
  };

  Task<WsResult<void>> connect(std::string url, HeaderList extra_headers) override;
  Task<WsResult<void>> send(WsMessage message) override;
  Task<WsResult<WsMessage>> recv() override;
  Task<WsResult<void>> close(std::uint16_t code, std::string reason) override;

  // Incoming traffic, delivered to the pending or next recv.
  void push_text(std::string text) { push(WsMessage::text(std::move(text))); }
  void push_binary(std::string bytes) { push(WsMessage::binary(std::move(bytes))); }
  void push(WsResult<WsMessage> item);
  void push_peer_close(std::uint16_t code, std::string reason) { push(std::unexpected(WsError::closed(code, std::move(reason)))); }
  void push_drop() { push(std::unexpected(WsError::closed(1006, "connection dropped"))); }

  // The next connect fails with `e`.
  void fail_connect(WsError e) { connect_failure_ = std::move(e); }
  // The next send fails with `e`.
  void fail_send(WsError e) { send_failure_ = std::move(e); }

  bool connected() const { return connected_; }
  bool recv_waiting() const { return pending_recv_ && !pending_recv_->done(); }
  const std::vector<Connect>& connects() const { return connects_; }
  const std::vector<WsMessage>& sent() const { return sent_; }
  std::vector<std::string> sent_texts() const;
  const std::vector<Close>& closes() const { return closes_; }

 private:
  bool connected_ = false;
  std::optional<WsError> connect_failure_;
  std::optional<WsError> send_failure_;
  std::deque<WsResult<WsMessage>> incoming_;
  std::optional<Completer<WsResult<WsMessage>>> pending_recv_;
  std::vector<Connect> connects_;
  std::vector<WsMessage> sent_;
  std::vector<Close> closes_;
};

class ScriptedConnector final : public WsConnector {
 public:
  std::shared_ptr<WsSocket> open() override;

  // Configures the next socket that `open` returns (for example to fail its connect).
  std::shared_ptr<ScriptedSocket> prepare_next();
  const std::vector<std::shared_ptr<ScriptedSocket>>& sockets() const { return sockets_; }
  std::shared_ptr<ScriptedSocket> last() const { return sockets_.empty() ? nullptr : sockets_.back(); }

 private:
  std::deque<std::shared_ptr<ScriptedSocket>> prepared_;
  std::vector<std::shared_ptr<ScriptedSocket>> sockets_;
};

// A credential store whose answers the test controls: each operation answers at once with its
// configured result, or, when held, waits until the test completes it.
class ManualCredentialStore final : public CredentialStore {
 public:
  Task<CredentialResult<CredentialState>> load() override;
  Task<CredentialResult<void>> save(std::string token) override;
  Task<CredentialResult<void>> clear() override;
  void rejected(AuthFailure reason) override { rejections.push_back(reason); }

  // What load answers while not held (default Empty).
  CredentialResult<CredentialState> load_answer = CredentialState::empty();
  CredentialResult<void> save_answer{};
  CredentialResult<void> clear_answer{};
  bool hold_loads = false;

  std::size_t loads_started = 0;
  std::vector<std::string> saved;
  std::size_t clears = 0;
  std::vector<AuthFailure> rejections;
  // The token a successful save stored (cleared by a successful clear).
  std::optional<std::string> stored;

  std::size_t loads_waiting() const;
  // Completes the earliest waiting load.
  bool complete_load(CredentialResult<CredentialState> answer);

 private:
  std::vector<Completer<CredentialResult<CredentialState>>> loads_;
};

}  // namespace nimbet::testing
