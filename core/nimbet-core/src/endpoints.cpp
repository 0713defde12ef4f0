/*
 * Defines the service calls as pairs of path and method: constants for fixed paths, functions for
 * paths that contain an id.
 */
#include "endpoints.hpp"

#include <format>

namespace nimbet {

namespace endpoints {

// These hold strings, so static initialisers in other source files must not count on them being
// constructed yet.
const Endpoint device_authorize{"/auth/device", HttpMethod::Post};
const Endpoint device_token{"/auth/token", HttpMethod::Post};
const Endpoint session_status{"/auth/session", HttpMethod::Get};
const Endpoint sign_out{"/auth/session", HttpMethod::Delete};
const Endpoint account{"/account", HttpMethod::Get};
const Endpoint web_handoff{"/auth/handoff", HttpMethod::Post};
const Endpoint sync{"/sync", HttpMethod::Get};
const Endpoint mark_all_read{"/notifications/mark-read", HttpMethod::Post};
const Endpoint delete_all{"/notifications", HttpMethod::Delete};
const Endpoint update_destination{"/destinations/current", HttpMethod::Put};
const Endpoint register_destination{"/destinations/register", HttpMethod::Post};

}  // namespace endpoints

Endpoint notification_endpoint(std::int64_t id) {
  return {std::format("/notifications/{}", id), HttpMethod::Get};
}

// Shares its path with `notification_endpoint`; only the method tells reading from deleting, so
// the path alone cannot identify a call.
Endpoint delete_notification_endpoint(std::int64_t id) {
  return {std::format("/notifications/{}", id), HttpMethod::Delete};
}

Endpoint pause_destination_endpoint(std::int64_t id) {
  return {std::format("/destinations/{}/pause", id), HttpMethod::Put};
}

}  // namespace nimbet
