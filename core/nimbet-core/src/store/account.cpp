/*
 * Converts plan kinds and plan action kinds to their stored texts and back. Each table is indexed
 * by the enumerator's value, so its order must be that of the enum, and both directions rely on
 * it.
 */
#include "store/account.hpp"

#include <array>

namespace nimbet {

namespace {

constexpr std::array<std::string_view, 12> plan_kind_texts = {
    "free", "grandfather", "active", "changing", "grace", "suspended",
    "ending", "lapsed", "legacy", "comp", "trialing", "unknown",
};
constexpr std::array<std::string_view, 4> plan_action_kind_texts = {"checkout", "manage", "none", "unknown"};

}  // namespace

// The index is not checked: `kind` must be one of the enumerators.
std::string_view plan_kind_text(PlanKind kind) { return plan_kind_texts[static_cast<std::size_t>(kind)]; }

std::string_view plan_action_kind_text(PlanActionKind kind) {
  return plan_action_kind_texts[static_cast<std::size_t>(kind)];
}

PlanKind parse_plan_kind(std::string_view text) {
  for (std::size_t i = 0; i < plan_kind_texts.size(); ++i) {
    // The position found is the enumerator's value: "grace" stands at index 4, which is
    // PlanKind::grace.
    if (plan_kind_texts[i] == text) return static_cast<PlanKind>(i);
  }
  return PlanKind::unknown;
}

PlanActionKind parse_plan_action_kind(std::string_view text) {
  for (std::size_t i = 0; i < plan_action_kind_texts.size(); ++i) {
    if (plan_action_kind_texts[i] == text) return static_cast<PlanActionKind>(i);
  }
  return PlanActionKind::unknown;
}

}  // namespace nimbet
