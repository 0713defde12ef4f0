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

using Answer = NimbetResult<HttpResponse>;

Task<Answer> exchange(std::shared_ptr<HttpTransport> http, RequestResult request);

// The answer's record (decode_success), or the error of the exchange.
template <api::ReadableRecord T>
NimbetResult<T> decode_answer(const Answer& answer) {
  if (!answer) return std::unexpected(answer.error());
  return decode_success<T>(*answer);
}

// Success for any 2xx answer (expect_success), or the error of the exchange.
inline NimbetResult<> expect_answer(const Answer& answer) {
  if (!answer) return std::unexpected(answer.error());
  return expect_success(*answer);
}

// After a call that sent `token`: an authentication failure drops the token, if it is still the
// current one.
void reject_on_auth_failure(Nimbet& core, const NimbetError& error, std::string_view token);

}  // namespace nimbet
