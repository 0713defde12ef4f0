// What a request header may hold, shared by the HTTP and the WebSocket clients.
#pragma once

#include <string_view>

namespace nimbet::transport {

// A header name is an HTTP token: one or more of the letters, digits and !#$%&'*+-.^_`|~.
bool is_header_name(std::string_view name);

// A header value holds no control character other than TAB (no byte 0x00-0x08, 0x0A-0x1F, 0x7F);
// bytes of 0x80 and above are allowed.
bool is_header_value(std::string_view value);

}  // namespace nimbet::transport
