// `RuntimeHttpTransport`: the core's `HttpTransport` on libcurl, driven by one multi handle on the
// shared run time (one connection pool, no thread per request).
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>

#include "size_limits.hpp"
#include "start_error.hpp"
#include "transport.hpp"

namespace nimbet::transport {

class Runtime;

struct HttpLimits {
  // Name resolution, TCP connection and TLS handshake of a new connection (through a proxy too).
  std::chrono::milliseconds connect{10'000};
  // From the start of a request until the last byte of the response body.
  std::chrono::milliseconds total{30'000};
  // A longer response body ends the request with `TransportError::Other`.
  std::size_t max_body = max_http_body;
  bool operator==(const HttpLimits&) const = default;
};

namespace detail {
class CurlClient;
}

class RuntimeHttpTransport final : public HttpTransport {
 public:
  // Builds the TLS configuration, the HTTP client (proxies read from the environment now) and
  // obtains the shared run time, in this order; the first failure is reported with its text, read
  // as `TransportError::Other`.
  static std::expected<std::shared_ptr<RuntimeHttpTransport>, StartError> create(HttpLimits limits = {});

  RuntimeHttpTransport(std::shared_ptr<Runtime> runtime, std::shared_ptr<detail::CurlClient> client);
  ~RuntimeHttpTransport() override;
  RuntimeHttpTransport(const RuntimeHttpTransport&) = delete;
  RuntimeHttpTransport& operator=(const RuntimeHttpTransport&) = delete;

  // Never `TransportError::Cancelled`; a failed worker task is "transport task failed: {}".
  Task<HttpResult> execute(HttpRequest request) override;

 private:
  std::shared_ptr<Runtime> runtime_;
  std::shared_ptr<detail::CurlClient> client_;
};

}  // namespace nimbet::transport
