// `StartError`: why one of the transport's platform objects could not be built. The three factories
// fail for the same reasons (the TLS configuration, the HTTP client or the shared run time could not
// be built) and report them with this one type; its display text is what core start shows.
#pragma once

#include <cstdint>
#include <string>

namespace nimbet::transport {

struct StartError {
  // The object that could not be built.
  enum class Object : std::uint8_t { HttpTransport, Timer, WsConnector };
  Object object = Object::HttpTransport;
  // The failing library's text.
  std::string text;
  bool operator==(const StartError&) const = default;
};

// The HTTP transport's as its `TransportError::Other` reads ("transport error: {}"), the timer's as
// the bare text, the WebSocket connector's as its `WsError::Other` reads ("websocket error: {}").
std::string to_string(const StartError& e);

}  // namespace nimbet::transport
