// The web hand-off: the service gives a one-time address that signs the browser in and lands it on
// one page of the account's web site.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "error.hpp"
#include "task/task.hpp"

namespace nimbet {

class Nimbet;

// The page a hand-off returns to.
enum class WebSettingsTarget : std::uint8_t { Account, Sources, Destinations };

// "/settings", "/settings/sources", "/settings/destinations".
std::string_view web_handoff_path(WebSettingsTarget target);

// POST /auth/handoff with the target's path as return_to, under the bearer token; the answer's
// address. An authentication failure rejects the token that was sent. The address goes to the
// desktop's browser, so it must be https (http only when the configuration allows plain text):
// anything else is SerializationFailure "unusable hand-off URL".
Task<NimbetResult<std::string>> web_handoff(std::shared_ptr<Nimbet> core, WebSettingsTarget target);

}  // namespace nimbet
