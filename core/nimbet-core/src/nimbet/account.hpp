// The signed-in account: fetched with GET /account, cached in the store's account row, and
// announced to the account listeners when it changed.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include "api/account.hpp"
#include "error.hpp"
#include "store/account.hpp"
#include "task/task.hpp"

namespace nimbet {

class Nimbet;

// The cached account is fresh for this long after its fetch, for the same request language.
inline constexpr std::int64_t account_cache_ttl_seconds = 3600;

// The plan's kind and its action's kind are parsed exactly (parse_plan_kind, parse_plan_action_kind):
// a text the core does not know, in any letter case, is unknown.
PlanInfo plan_info_from_api(const api::AccountPlan& plan);
CachedAccount cached_account_from_info(const api::AccountInfo& info);

// Always asks the service; saves the answer in the cache and tells the account listeners when it
// differs from the row stored before (or none was).
Task<NimbetResult<CachedAccount>> account_refresh(std::shared_ptr<Nimbet> core);

// The cached account while it is fresh; otherwise `account_refresh`.
Task<NimbetResult<CachedAccount>> account(std::shared_ptr<Nimbet> core);

}  // namespace nimbet
