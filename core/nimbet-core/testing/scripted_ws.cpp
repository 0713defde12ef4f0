/*
 * Plays the far side of a WebSocket and of the credential store. A recv with no queued traffic
 * parks a completer in pending_recv_; push hands its item to that completer or, with none waiting,
 * to the queue. Scripted connect and send failures are used once. The connector gives out prepared
 * sockets before fresh ones, and held loads are parked much as recv is.
 */
#include "scripted_ws.hpp"

namespace nimbet::testing {

Task<WsResult<void>> ScriptedSocket::connect(std::string url, HeaderList extra_headers) {
  connected_ = false;
  // A recv still waiting belongs to the earlier connection, so it ends with 1006 instead of taking
  // traffic of the new one.
  if (pending_recv_) {
    pending_recv_->complete(std::unexpected(WsError::closed(1006, "connection replaced")));
    pending_recv_.reset();
  }
  // Logged ahead of the scripted failure, so failed attempts appear in connects() too.
  connects_.push_back({std::move(url), std::move(extra_headers)});
  if (connect_failure_) {
    auto e = std::move(*connect_failure_);
    connect_failure_.reset();
    co_return std::unexpected(std::move(e));
  }
  connected_ = true;
  co_return WsResult<void>{};
}

Task<WsResult<void>> ScriptedSocket::send(WsMessage message) {
  // Tested first, so a scripted failure is not used up by a send without a connection.
  if (!connected_) co_return std::unexpected(WsError::not_connected());
  if (send_failure_) {
    auto e = std::move(*send_failure_);
    send_failure_.reset();
    co_return std::unexpected(std::move(e));
  }
  sent_.push_back(std::move(message));
  co_return WsResult<void>{};
}

Task<WsResult<WsMessage>> ScriptedSocket::recv() {
  if (!connected_) co_return std::unexpected(WsError::not_connected());
  if (!incoming_.empty()) {
    auto item = std::move(incoming_.front());
    incoming_.pop_front();
    co_return item;
  }
  Completion<WsResult<WsMessage>> next;
  pending_recv_ = next.completer();
  co_return co_await next;
}

void ScriptedSocket::push(WsResult<WsMessage> item) {
  if (pending_recv_ && !pending_recv_->done()) {
    auto c = *pending_recv_;
    // Emptied before completing, so a recv prompted by this item cannot lose its own completer to
    // the reset.
    pending_recv_.reset();
    c.complete(std::move(item));
    return;
  }
  incoming_.push_back(std::move(item));
}

Task<WsResult<void>> ScriptedSocket::close(std::uint16_t code, std::string reason) {
  // A close without a connection succeeds but leaves no entry.
  if (connected_) closes_.push_back({code, std::move(reason)});
  connected_ = false;
  co_return WsResult<void>{};
}

std::vector<std::string> ScriptedSocket::sent_texts() const {
  std::vector<std::string> v;
  for (auto& m : sent_)
    if (m.kind == WsMessage::Kind::Text) v.push_back(m.data);
  return v;
}

std::shared_ptr<WsSocket> ScriptedConnector::open() {
  std::shared_ptr<ScriptedSocket> s;
  if (!prepared_.empty()) {
    s = std::move(prepared_.front());
    prepared_.pop_front();
  } else {
    s = std::make_shared<ScriptedSocket>();
  }
  sockets_.push_back(s);
  return s;
}

std::shared_ptr<ScriptedSocket> ScriptedConnector::prepare_next() {
  auto s = std::make_shared<ScriptedSocket>();
  prepared_.push_back(s);
  return s;
}

Task<CredentialResult<CredentialState>> ManualCredentialStore::load() {
  ++loads_started;
  if (!hold_loads) co_return load_answer;
  Completion<CredentialResult<CredentialState>> done;
  loads_.push_back(done.completer());
  co_return co_await done;
}

Task<CredentialResult<void>> ManualCredentialStore::save(std::string token) {
  // Failed attempts are listed too; only a successful save changes stored.
  saved.push_back(token);
  if (save_answer) stored = token;
  co_return save_answer;
}

Task<CredentialResult<void>> ManualCredentialStore::clear() {
  ++clears;
  if (clear_answer) stored.reset();
  co_return clear_answer;
}

std::size_t ManualCredentialStore::loads_waiting() const {
  std::size_t n = 0;
  // A load whose caller was destroyed counts as done as well.
  for (auto& c : loads_) n += c.done() ? 0 : 1;
  return n;
}

bool ManualCredentialStore::complete_load(CredentialResult<CredentialState> answer) {
  for (auto& c : loads_) {
    if (!c.done()) {
      c.complete(std::move(answer));
      return true;
    }
  }
  return false;
}

}  // namespace nimbet::testing
