// `RuntimeWsConnector` and `RuntimeWsSocket`: the core's WebSocket interfaces on Boost.Beast over
// the shared run time, with TLS from the shared recipe for wss addresses.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "size_limits.hpp"
#include "start_error.hpp"
#include "ws.hpp"

namespace nimbet::transport {

struct WsLimits {
  // The whole opening: name resolution, TCP connection, TLS and WebSocket handshakes.
  std::chrono::milliseconds connect{10'000};
  // Until a message has been written by the connection's writer.
  std::chrono::milliseconds send{30'000};
  // Until the close frame has been written; the connection is dropped then in any case.
  std::chrono::milliseconds close{30'000};
  // A longer received message ends the connection with `WsError::Other`.
  std::size_t max_message = max_ws_message;
  bool operator==(const WsLimits&) const = default;
};

namespace detail {
struct WsShared;
class WsConnection;
}  // namespace detail

class RuntimeWsConnector final : public WsConnector {
 public:
  // Builds the TLS configuration that every socket shares and obtains the shared run time;
  // a failure is reported with its text, read as `WsError::Other`.
  static std::expected<std::shared_ptr<RuntimeWsConnector>, StartError> create(WsLimits limits = {});

  explicit RuntimeWsConnector(std::shared_ptr<detail::WsShared> shared) : shared_(std::move(shared)) {}

  // A new socket without a connection; no I/O.
  std::shared_ptr<WsSocket> open() override;

 private:
  std::shared_ptr<detail::WsShared> shared_;
};

// One WebSocket. Connect, send and close run on the run time; a receive waits in the caller's task.
// Without a connection, send and recv fail with `WsError::Closed` 1006 "not connected".
class RuntimeWsSocket final : public WsSocket {
 public:
  explicit RuntimeWsSocket(std::shared_ptr<detail::WsShared> shared) : shared_(std::move(shared)) {}
  ~RuntimeWsSocket() override;
  RuntimeWsSocket(const RuntimeWsSocket&) = delete;
  RuntimeWsSocket& operator=(const RuntimeWsSocket&) = delete;

  Task<WsResult<void>> connect(std::string url, HeaderList extra_headers) override;
  Task<WsResult<void>> send(WsMessage message) override;
  Task<WsResult<WsMessage>> recv() override;
  Task<WsResult<void>> close(std::uint16_t code, std::string reason) override;

 private:
  std::shared_ptr<detail::WsConnection> take();

  std::shared_ptr<detail::WsShared> shared_;
  std::mutex mutex_;  // held only to look at, take or store the connection
  std::shared_ptr<detail::WsConnection> connection_;
};

}  // namespace nimbet::transport
