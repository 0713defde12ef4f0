// The account row's texts.
#include "models/account.hpp"

#include <cstddef>
#include <limits>
#include <vector>

#include "i18n.hpp"
#include "nimbet.hpp"

namespace nimbet::models {

// Turns the fetched account into the two texts of its row, with none meaning that there is nothing
// to show.
std::optional<std::string> AccountModel::title() const {
  if (!account_) return std::nullopt;
  return clamp_label(account_->username, std::numeric_limits<std::size_t>::max());
}

std::optional<std::string> AccountModel::subtitle() const {
  if (!account_) return std::nullopt;
  // A missing e-mail address becomes an empty text, which `join_list` drops, leaving the plan name
  // alone.
  std::string joined = i18n::join_list({account_->email.value_or(""), account_->plan.name}, false);
  if (joined.empty()) return std::nullopt;
  return joined;
}

}  // namespace nimbet::models
