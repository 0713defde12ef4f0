// The largest answers the transport takes in: one HTTP response body and one WebSocket message. Both
// lie far above anything the service sends; they bound what a faulty or hostile peer can make the
// process hold.
#pragma once

#include <cstddef>

namespace nimbet::transport {

// One HTTP response body; a longer one fails its request.
inline constexpr std::size_t max_http_body = std::size_t{64} << 20;
// One received WebSocket message, all its frames together; a longer one ends the connection.
inline constexpr std::size_t max_ws_message = std::size_t{16} << 20;

}  // namespace nimbet::transport
