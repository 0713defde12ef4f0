// The core's HTTP platform interface and the records that cross it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "task/task.hpp"

namespace nimbet {

enum class HttpMethod : std::uint8_t { Get, Post, Put, Patch, Delete };

std::string_view to_string(HttpMethod m);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  HeaderList headers{};
  std::optional<std::string> body = std::nullopt;
  bool operator==(const HttpRequest&) const = default;
};

struct HttpResponse {
  std::uint16_t status = 0;
  HeaderList headers;
  std::string body;
  bool operator==(const HttpResponse&) const = default;
};

struct TransportError {
  enum class Kind : std::uint8_t { Connect, Timeout, Cancelled, Other };
  Kind kind = Kind::Other;
  std::string text;  // Connect and Other only

  static TransportError connect(std::string t) { return {Kind::Connect, std::move(t)}; }
  static TransportError timeout() { return {Kind::Timeout, {}}; }
  static TransportError cancelled() { return {Kind::Cancelled, {}}; }
  static TransportError other(std::string t) { return {Kind::Other, std::move(t)}; }
  bool operator==(const TransportError&) const = default;
};

// "could not connect: {}", "request timed out", "request was cancelled", "transport error: {}".
std::string to_string(const TransportError& e);

using HttpResult = std::expected<HttpResponse, TransportError>;

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Performs one request; completes with the response (any status) or a transport error.
  virtual Task<HttpResult> execute(HttpRequest request) = 0;
};

}  // namespace nimbet
