/*
 * Merges the two ways a call can fail, building the request and sending it, into the one error
 * that Answer carries.
 */
#include "nimbet/exchange.hpp"

#include <utility>

namespace nimbet {

Task<Answer> exchange(std::shared_ptr<HttpTransport> http, RequestResult request) {
  if (!request) co_return std::unexpected(std::move(request.error()));
  auto answer = co_await http->execute(std::move(*request));
  if (!answer) co_return std::unexpected(NimbetError::from_transport_error(answer.error()));
  co_return std::move(*answer);
}

}  // namespace nimbet
