// The core's WebSocket platform interfaces and the records that cross them.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <variant>

#include "task/task.hpp"
#include "transport.hpp"

namespace nimbet {

struct WsMessage {
  enum class Kind : std::uint8_t { Text, Binary };
  Kind kind = Kind::Text;
  std::string data;

  static WsMessage text(std::string t) { return {Kind::Text, std::move(t)}; }
  static WsMessage binary(std::string b) { return {Kind::Binary, std::move(b)}; }
  bool operator==(const WsMessage&) const = default;
};

struct WsError {
  enum class Kind : std::uint8_t { Closed, ConnectFailed, Other };
  Kind kind = Kind::Other;
  std::uint16_t code = 0;  // Closed only
  std::string text;        // the reason for Closed, else the message

  static WsError closed(std::uint16_t code, std::string reason) { return {.kind = Kind::Closed, .code = code,
      .text = std::move(reason)}; }
  static WsError connect_failed(std::string t) { return {.kind = Kind::ConnectFailed, .code = 0,
                                                         .text = std::move(t)}; }
  static WsError other(std::string t) { return {.kind = Kind::Other, .code = 0, .text = std::move(t)}; }
  static WsError not_connected() { return closed(1006, "not connected"); }
  bool operator==(const WsError&) const = default;
};

// "websocket closed ({}): {}", "websocket connect failed: {}", "websocket error: {}".
std::string to_string(const WsError& e);

template <class T>
using WsResult = std::expected<T, WsError>;

class WsSocket {
 public:
  virtual ~WsSocket() = default;
  // Drops any earlier connection of this object, then opens one sending `extra_headers`.
  virtual Task<WsResult<void>> connect(std::string url, HeaderList extra_headers) = 0;
  virtual Task<WsResult<void>> send(WsMessage message) = 0;
  // The next text or binary message; control frames are never delivered.
  virtual Task<WsResult<WsMessage>> recv() = 0;
  // Closes with the code and reason; succeeds also without a connection.
  virtual Task<WsResult<void>> close(std::uint16_t code, std::string reason) = 0;
};

class WsConnector {
 public:
  virtual ~WsConnector() = default;
  // A new, unconnected socket; no I/O, no failure.
  virtual std::shared_ptr<WsSocket> open() = 0;
};

}  // namespace nimbet
