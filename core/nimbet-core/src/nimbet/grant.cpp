/*
 * Runs one sign-in attempt as two nested coroutines. The inner one goes through authorization,
 * address check, browser and polling, and leaves at the first step that fails for good. The outer
 * one turns whatever comes back into a report to the host, so an early return inside still reaches
 * sign_in_failed.
 */
#include "nimbet/grant.hpp"

#include <format>
#include <utility>

#include "nimbet.hpp"
#include "nimbet_state.hpp"
#include "nimbet/auth.hpp"

namespace nimbet {

namespace {

Task<NimbetResult<>> run_attempt(std::shared_ptr<Nimbet> core,
                                                   std::shared_ptr<UriOpener> browser,
                                                   std::shared_ptr<SignInHost> host,
                                                   std::optional<std::string> device_name,
                                                   SignInAttempt attempt) {
  auto authorization = co_await authorize_device(core, std::move(device_name));
  if (!authorization) co_return std::unexpected(std::move(authorization.error()));

  auto address =
      check_verification_url(authorization->verification_uri_complete, core->state().config.allow_plaintext);
  if (!address) {
    host->warn(std::format("the approval URL is unusable ({})", to_string(address.error())));
    co_return std::unexpected(std::move(address.error()));
  }
  auto opened = co_await browser->open_uri(std::move(*address));
  if (!opened) {
    // A browser that does not open is no failure of the attempt: the host gets the code to show
    // and polling goes on.
    host->warn(std::format("no browser opened for the approval page ({})", opened.error()));
    host->code_issued(attempt, authorization->user_code, authorization->verification_uri);
  }
  co_return co_await await_device_grant(core, std::move(*authorization));
}

}  // namespace

Task<void> device_sign_in(std::shared_ptr<Nimbet> core, std::shared_ptr<UriOpener> browser,
                          std::shared_ptr<SignInHost> host, std::optional<std::string> device_name,
                          SignInAttempt attempt) {
  // The host is copied while the other pointers are moved, because the report below still needs
  // it.
  auto outcome =
      co_await run_attempt(std::move(core), std::move(browser), host, std::move(device_name), attempt);
  if (!outcome) {
    host->sign_in_failed(attempt, outcome.error());
    co_return;
  }
  if (host->signed_in(attempt)) host->spawn_abandon_cleanup();
}

}  // namespace nimbet
