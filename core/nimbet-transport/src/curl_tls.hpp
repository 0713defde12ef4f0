// The TLS policy of every libcurl handle of the program, for the server and for an HTTPS proxy.
#pragma once

#include <curl/curl.h>

#include "tls_config.hpp"

namespace nimbet::transport {

// Sets a handle's TLS options: TLS 1.2 to 1.3, the peer's certificate and host name verified, and
// the trust anchors of the shared recipe instead of libcurl's own CA files. The configuration must
// outlive the handle's transfers. Returns the code of the first option that could not be set.
CURLcode apply_curl_tls(CURL* easy, const TlsConfig& tls);

}  // namespace nimbet::transport
