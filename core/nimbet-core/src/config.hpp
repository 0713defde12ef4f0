// The core configuration: read-only after the core object is built.
#pragma once

#include <optional>
#include <string>

namespace nimbet {

// The service's API root address. The build may set it; the value below stands in until it does.
#ifndef NIMBET_API_BASE_URL
#define NIMBET_API_BASE_URL "https://api.nimbet.app"
#endif

struct Config {
  std::string base_url;         // scheme https, host, no path
  std::string api_version = "2";
  std::optional<std::string> locale = std::nullopt;  // sent unchanged as accept-language
  bool allow_plaintext = false;       // requests and the live channel may use a non-TLS address

  static Config default_config() {
    return Config{.base_url = NIMBET_API_BASE_URL, .api_version = "2", .allow_plaintext = false};
  }
  bool operator==(const Config&) const = default;
};

}  // namespace nimbet
