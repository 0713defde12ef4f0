#include "nimbet/exchange.hpp"

#include <utility>

#include "nimbet.hpp"

namespace nimbet {

Task<Answer> exchange(std::shared_ptr<HttpTransport> http, RequestResult request) {
  if (!request) co_return std::unexpected(std::move(request.error()));
  auto answer = co_await http->execute(std::move(*request));
  if (!answer) co_return std::unexpected(NimbetError::from_transport_error(answer.error()));
  co_return std::move(*answer);
}

void reject_on_auth_failure(Nimbet& core, const NimbetError& error, std::string_view token) {
  if (error.is_auth_failure()) core.reject_bearer(AuthFailure::Unauthorized, token);
}

}  // namespace nimbet
