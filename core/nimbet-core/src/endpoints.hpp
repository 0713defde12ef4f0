// The calls of the service's HTTP API: a path under the versioned root and a method.
#pragma once

#include <cstdint>
#include <string>

#include "transport.hpp"

namespace nimbet {

struct Endpoint {
  std::string path;  // begins with "/"
  HttpMethod method = HttpMethod::Get;
  bool operator==(const Endpoint&) const = default;
};

namespace endpoints {

// In the order of the service's API table.
extern const Endpoint device_authorize;  // POST /auth/device
extern const Endpoint device_token;      // POST /auth/token
extern const Endpoint session_status;    // GET /auth/session
extern const Endpoint sign_out;          // DELETE /auth/session
extern const Endpoint account;           // GET /account
extern const Endpoint web_handoff;       // POST /auth/handoff
extern const Endpoint sync;              // GET /sync
extern const Endpoint mark_all_read;     // POST /notifications/mark-read
extern const Endpoint delete_all;        // DELETE /notifications
extern const Endpoint update_destination;    // PUT /destinations/current
extern const Endpoint register_destination;  // POST /destinations/register

}  // namespace endpoints

// GET /notifications/{id}
Endpoint notification_endpoint(std::int64_t id);
// DELETE /notifications/{id}
Endpoint delete_notification_endpoint(std::int64_t id);
// PUT /destinations/{id}/pause
Endpoint pause_destination_endpoint(std::int64_t id);

}  // namespace nimbet
