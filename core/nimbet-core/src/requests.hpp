// Building the HTTP requests of the service API: address, ordered headers, JSON body, method.
// Building does no I/O; every failure is reported before anything is sent.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api/write.hpp"
#include "config.hpp"
#include "endpoints.hpp"
#include "error.hpp"
#include "transport.hpp"

namespace nimbet {

// What a caller passes for one request. The texts are borrowed; the request copies them.
struct RequestSpec {
  Endpoint endpoint;
  std::optional<std::string_view> idempotency_key = std::nullopt;
  std::optional<std::string_view> bearer = std::nullopt;
};

using RequestResult = NimbetResult<HttpRequest>;

// Appends accept-language, authorization and idempotency-key (in that order, each when given) to
// `headers` and makes the request. Refuses an address whose scheme is not https (unless plain
// text is allowed) and an idempotency key with a byte other than tab or 32..126.
RequestResult build_request(const Config& config, const RequestSpec& spec, HeaderList headers,
                            std::optional<std::string> body);

// For calls without a request record: accept "application/json", no body.
RequestResult request_without_body(const Config& config, const RequestSpec& spec);

// For calls with a request record already written as JSON: content-type and accept
// "application/json", the body as given.
RequestResult request_with_json(const Config& config, const RequestSpec& spec, std::string body);

// Writes the request record in its compact JSON form (into a buffer of 128 bytes to begin with) and
// builds the request with it. Writing the service's request records cannot fail.
template <class R>
  requires requires(std::string& out, const R& r) { api::write_json(out, r); }
RequestResult encode_request(const Config& config, const RequestSpec& spec, const R& record) {
  std::string body;
  body.reserve(128);
  api::write_json(body, record);
  return request_with_json(config, spec, std::move(body));
}

}  // namespace nimbet
