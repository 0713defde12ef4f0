// The account answer (read only). The kinds are free texts: a kind the service adds later still reads.
#pragma once

#include <optional>
#include <string>

#include "api/timestamp.hpp"

namespace nimbet::api {

struct PlanAction {
  std::string kind;
  std::optional<std::string> label;  // nullable
  bool operator==(const PlanAction&) const = default;
};

struct AccountPlan {
  std::optional<Timestamp> access_through;  // optional
  PlanAction action;
  std::string kind;
  std::string name;
  bool renews = false;
  std::string status_label;
  std::optional<std::string> store;  // optional
  std::string tier;
  bool operator==(const AccountPlan&) const = default;
};

struct AccountInfo {
  std::optional<Timestamp> created_at;  // nullable
  std::optional<std::string> email;     // nullable
  std::string locale;
  AccountPlan plan;
  std::string username;
  bool operator==(const AccountInfo&) const = default;
};

}  // namespace nimbet::api
