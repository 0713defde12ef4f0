/*
 * Answers a request for the signed-in account from the store's cached row or from the service.
 * `account` reads the row first and turns to `account_refresh` when it is absent or no longer
 * fresh. The refresh gets the bearer token, asks the service, converts the answer to the cache's
 * types and saves it under the text from `requested_locale`, the same key that the next read uses.
 */
#include "nimbet/account.hpp"

#include <string>
#include <utility>

#include "endpoints.hpp"
#include "nimbet.hpp"
#include "nimbet_state.hpp"
#include "nimbet/exchange.hpp"
#include "requests.hpp"
#include "responses.hpp"

namespace nimbet {

namespace {

// The request language as the cache records it: the empty text without a locale. (A view without
// data would be bound as SQL NULL.)
std::string_view requested_locale(const Nimbet& core) {
  return core.state().config.locale ? std::string_view(*core.state().config.locale) : std::string_view("");
}

}  // namespace

PlanInfo plan_info_from_api(const api::AccountPlan& plan) {
  PlanInfo p;
  p.kind = parse_plan_kind(plan.kind);
  p.tier = plan.tier;
  p.name = plan.name;
  p.status_label = plan.status_label;
  p.renews = plan.renews;
  p.access_through = plan.access_through;
  p.store = plan.store;
  p.action_kind = parse_plan_action_kind(plan.action.kind);
  p.action_label = plan.action.label;
  return p;
}

CachedAccount cached_account_from_info(const api::AccountInfo& info) {
  CachedAccount a;
  a.username = info.username;
  a.email = info.email;
  a.created_at = info.created_at;
  a.locale = info.locale;
  a.plan = plan_info_from_api(info.plan);
  return a;
}

Task<NimbetResult<CachedAccount>> account_refresh(std::shared_ptr<Nimbet> core) {
  auto token = co_await core->bearer_token();
  if (!token) co_return std::unexpected(std::move(token.error()));

  const RequestSpec spec{.endpoint = endpoints::account, .bearer = *token};
  auto answer = co_await exchange(core->state().http, request_without_body(core->state().config, spec));
  auto info = decode_answer<api::AccountInfo>(answer);
  if (!info) {
    // The token that was sent goes along, so a late rejection cannot drop a newer one.
    if (info.error().is_auth_failure()) core->reject_bearer(AuthFailure::Unauthorized, *token);
    co_return std::unexpected(std::move(info.error()));
  }

  CachedAccount fresh = cached_account_from_info(*info);
  auto locale = requested_locale(*core);
  // Must run before the save, which would replace the row to compare with. The age limit of 0 does
  // no harm, because `fresh` is not looked at here. A failed read counts as a change.
  auto previous = core->state().store->load_account(0, locale);
  bool changed = !previous || !*previous || (*previous)->account != fresh;
  (void)core->state().store->save_account(fresh, locale);  // a cache that cannot be written is no failure
  if (changed) core->state().account_listeners.notify_changed();
  co_return fresh;
}

Task<NimbetResult<CachedAccount>> account(std::shared_ptr<Nimbet> core) {
  auto cached = core->state().store->load_account(account_cache_ttl_seconds, requested_locale(*core));
  // An unreadable store ends the call without asking the service.
  if (!cached) co_return std::unexpected(NimbetError::from_store_error(cached.error()));
  if (*cached && (*cached)->fresh) co_return std::move((*cached)->account);
  co_return co_await account_refresh(core);
}

}  // namespace nimbet
