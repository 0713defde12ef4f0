// The account as the core caches it, and the other single-row values of the store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/records.hpp"

namespace nimbet {

enum class PlanKind : std::uint8_t {
  free,
  grandfather,
  active,
  changing,
  grace,
  suspended,
  ending,
  lapsed,
  legacy,
  comp,
  trialing,
  unknown,
};

enum class PlanActionKind : std::uint8_t { checkout, manage, none, unknown };

// The stored text of a kind is its name.
std::string_view plan_kind_text(PlanKind kind);
std::string_view plan_action_kind_text(PlanActionKind kind);
// One of the twelve names gives that kind; any other text unknown.
PlanKind parse_plan_kind(std::string_view text);
// "checkout", "manage" or "none" give that kind; any other text unknown.
PlanActionKind parse_plan_action_kind(std::string_view text);

struct PlanInfo {
  PlanKind kind = PlanKind::unknown;
  std::string tier;
  std::string name;
  std::string status_label;
  bool renews = false;
  std::optional<TimePoint> access_through;
  std::optional<std::string> store;
  PlanActionKind action_kind = PlanActionKind::none;
  std::optional<std::string> action_label;
  bool operator==(const PlanInfo&) const = default;
};

struct CachedAccount {
  std::string username;
  std::optional<std::string> email;
  std::optional<TimePoint> created_at;
  std::string locale;
  PlanInfo plan;
  bool operator==(const CachedAccount&) const = default;
};

// A read of the account cache: the row and whether it is fresh for the time to live and locale asked.
struct StoredAccount {
  CachedAccount account;
  bool fresh = false;
  bool operator==(const StoredAccount&) const = default;
};

// The last quiet-hours window of the account, each bound 'HH:MM' as the service gave it.
struct QuietWindow {
  std::string start;
  std::string end;
  bool operator==(const QuietWindow&) const = default;
};

}  // namespace nimbet
