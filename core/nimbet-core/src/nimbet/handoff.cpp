// The web hand-off request and the check of the address it answers.
#include "nimbet/handoff.hpp"

#include <utility>

#include "api/auth.hpp"
#include "endpoints.hpp"
#include "nimbet.hpp"
#include "nimbet/auth.hpp"
#include "nimbet/exchange.hpp"
#include "nimbet_state.hpp"
#include "requests.hpp"

namespace nimbet {

std::string_view web_handoff_path(WebSettingsTarget target) {
  switch (target) {
    case WebSettingsTarget::Account: return "/settings";
    case WebSettingsTarget::Sources: return "/settings/sources";
    case WebSettingsTarget::Destinations: return "/settings/destinations";
  }
  return "/settings";
}

Task<NimbetResult<std::string>> web_handoff(std::shared_ptr<Nimbet> core, WebSettingsTarget target) {
  auto token = co_await core->bearer_token();
  if (!token) co_return std::unexpected(std::move(token.error()));

  api::WebHandoffInput input;
  // The three paths are fixed and always valid.
  if (auto path = api::WebPath::from_str(web_handoff_path(target))) input.return_to = std::move(*path);
  const RequestSpec spec{.endpoint = endpoints::web_handoff, .bearer = *token};
  auto answer = co_await exchange(core->state().http, encode_request(core->state().config, spec, input));
  auto output = decode_answer<api::WebHandoffOutput>(answer);
  if (!output) {
    reject_on_auth_failure(*core, output.error(), *token);
    co_return std::unexpected(std::move(output.error()));
  }
  // Only a web address may reach the desktop's URI launcher: any other scheme could start whatever
  // handler the desktop has registered for it.
  if (!check_verification_url(output->handoff_url, core->state().config.allow_plaintext)) {
    co_return std::unexpected(NimbetError::serialization_failure("unusable hand-off URL"));
  }
  co_return std::move(output->handoff_url);
}

}  // namespace nimbet
