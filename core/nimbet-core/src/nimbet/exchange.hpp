// One call of the service API: a built request is sent through the transport; a failure to build
// it ends the call without I/O, and a transport error becomes TransportFailure.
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

using Answer = std::expected<HttpResponse, NimbetError>;

Task<Answer> exchange(std::shared_ptr<HttpTransport> http, RequestResult request);

// The same call under the name the drivers and the sign-in use.
inline Task<Answer> send_request(std::shared_ptr<HttpTransport> http, RequestResult request) {
  return exchange(std::move(http), std::move(request));
}

// The answer's record (decode_success), or the error of the exchange.
template <api::ReadableRecord T>
std::expected<T, NimbetError> decode_answer(const Answer& answer) {
  if (!answer) return std::unexpected(answer.error());
  return decode_success<T>(*answer);
}

// Success for any 2xx answer (expect_success), or the error of the exchange.
inline std::expected<void, NimbetError> expect_answer(const Answer& answer) {
  if (!answer) return std::unexpected(answer.error());
  return expect_success(*answer);
}

// Sends the request and reads a 2xx answer as `T` (other statuses as problem documents).
template <api::ReadableRecord T>
Task<std::expected<T, NimbetError>> call_for(std::shared_ptr<HttpTransport> http, RequestResult request) {
  auto answer = co_await exchange(std::move(http), std::move(request));
  co_return decode_answer<T>(answer);
}

// After a call that sent `token`: an authentication failure drops the token, if it is still the
// current one.
void reject_on_auth_failure(Nimbet& core, const NimbetError& error, std::string_view token);

}  // namespace nimbet
