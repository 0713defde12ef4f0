// The crash-report endpoint (DSN): "https://{public key}@{host}[:{port}][/{path}]/{project id}", with a
// public key of 32 lower-case hexadecimal digits. Reports go by POST to the project's envelope endpoint
// with the key in the auth header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nimbet::crash {

struct Dsn {
  std::string text;          // the endpoint as given
  std::string public_key;    // 32 lower-case hexadecimal digits
  std::string envelope_url;  // "https://{host}[:{port}][/{path}]/api/{project id}/envelope/"
};

// Reads an endpoint; none when it is empty or not of the shape above (only https is accepted, so
// reports never travel in clear).
std::optional<Dsn> parse_dsn(std::string_view text);

// The auth header's value for a client named `client` ("{name}/{version}").
std::string auth_header(const Dsn& dsn, std::string_view client);

}  // namespace nimbet::crash
