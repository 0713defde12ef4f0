/*
 * Builds an HttpRequest from a RequestSpec, or returns an error, without sending anything. Both
 * public helpers supply their fixed headers to build_request, which appends the optional ones.
 */
#include "requests.hpp"

#include <format>
#include <utility>

#include "url.hpp"

namespace nimbet {

namespace {

// Accepts tab and the codes 32 to 126. Line breaks, which would end the header early, and bytes of
// non-ASCII text are refused; an empty key passes.
bool header_safe(std::string_view key) {
  for (char ch : key) {
    auto c = static_cast<unsigned char>(ch);
    if (c != 9 && (c < 32 || c > 126)) return false;
  }
  return true;
}

}  // namespace

RequestResult build_request(const Config& config, const RequestSpec& spec, HeaderList headers,
                            std::optional<std::string> body) {
  std::string url = join_url(config, spec.endpoint.path);
  // Checked before the bearer is added, so no request carrying the token is built for a refused
  // scheme.
  if (!scheme_allowed(url, config.allow_plaintext)) {
    return std::unexpected(NimbetError::insecure_url(std::move(url)));
  }
  if (config.locale) headers.emplace_back("accept-language", *config.locale);
  if (spec.bearer) headers.emplace_back("authorization", std::format("Bearer {}", *spec.bearer));
  if (spec.idempotency_key) {
    if (!header_safe(*spec.idempotency_key)) {
      return std::unexpected(
          NimbetError::invalid_idempotency_key("idempotency key has characters invalid in an HTTP header"));
    }
    headers.emplace_back("idempotency-key", std::string(*spec.idempotency_key));
  }
  return HttpRequest{.method = spec.endpoint.method, .url = std::move(url), .headers = std::move(headers),
                     .body = std::move(body)};
}

RequestResult request_without_body(const Config& config, const RequestSpec& spec) {
  return build_request(config, spec, {{"accept", "application/json"}}, std::nullopt);
}

RequestResult request_with_json(const Config& config, const RequestSpec& spec, std::string body) {
  return build_request(config, spec, {{"content-type", "application/json"}, {"accept", "application/json"}},
                       std::move(body));
}

}  // namespace nimbet
