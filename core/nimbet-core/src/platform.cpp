/*
 * Turns HTTP methods into their wire names and transport and websocket errors into readable
 * messages.
 */
#include <format>

#include "transport.hpp"
#include "ws.hpp"

namespace nimbet {

std::string_view to_string(HttpMethod m) {
  switch (m) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Put: return "PUT";
    case HttpMethod::Patch: return "PATCH";
    case HttpMethod::Delete: return "DELETE";
  }
  // Reached only by a value outside the enumerators, since every case above returns.
  return "GET";
}

// The text is included only for Connect and Other; a timeout or cancellation gets a fixed message.
std::string to_string(const TransportError& e) {
  switch (e.kind) {
    case TransportError::Kind::Connect: return std::format("could not connect: {}", e.text);
    case TransportError::Kind::Timeout: return "request timed out";
    case TransportError::Kind::Cancelled: return "request was cancelled";
    case TransportError::Kind::Other: return std::format("transport error: {}", e.text);
  }
  return {};
}

std::string to_string(const WsError& e) {
  switch (e.kind) {
    // Code 1000 with text "bye" gives "websocket closed (1000): bye".
    case WsError::Kind::Closed: return std::format("websocket closed ({}): {}", e.code, e.text);
    case WsError::Kind::ConnectFailed: return std::format("websocket connect failed: {}", e.text);
    case WsError::Kind::Other: return std::format("websocket error: {}", e.text);
  }
  return {};
}

}  // namespace nimbet
