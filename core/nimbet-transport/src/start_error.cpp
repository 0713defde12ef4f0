// Display texts of the transport's start errors.
#include "start_error.hpp"

#include "transport.hpp"
#include "ws.hpp"

namespace nimbet::transport {

// Borrows the wording of the core's own error types, so a failed start reads like a later failure
// of the same object.
std::string to_string(const StartError& e) {
  switch (e.object) {
    case StartError::Object::HttpTransport: return nimbet::to_string(TransportError::other(e.text));
    case StartError::Object::Timer: return e.text;
    case StartError::Object::WsConnector: return nimbet::to_string(WsError::other(e.text));
  }
  // Reached only when `object` holds no named enumerator; without it control would run off the
  // end.
  return e.text;
}

}  // namespace nimbet::transport
