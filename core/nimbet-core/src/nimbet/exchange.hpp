// One call of the service API as the drivers and the sign-in make it: send a built request and hand
// back the answer, with a transport failure turned into the core's error.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "error.hpp"
#include "requests.hpp"
#include "responses.hpp"
#include "task/task.hpp"
#include "transport.hpp"

namespace nimbet {

class Nimbet;

// A request that could not be built is returned unchanged without I/O; a TransportError becomes
// TransportFailure.
Task<std::expected<HttpResponse, NimbetError>> send_request(std::shared_ptr<HttpTransport> http,
                                                            RequestResult request);

// Sends the request and reads a 2xx answer as `T` (other statuses as problem documents).
template <api::ReadableRecord T>
Task<std::expected<T, NimbetError>> call_for(std::shared_ptr<HttpTransport> http, RequestResult request) {
  auto answer = co_await send_request(std::move(http), std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return decode_success<T>(*answer);
}

// After a call that sent `token`: an authentication failure drops the token, if it is still the
// current one.
void reject_on_auth_failure(Nimbet& core, const NimbetError& error, std::string_view token);

}  // namespace nimbet
