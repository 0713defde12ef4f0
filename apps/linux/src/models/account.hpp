// The account as the preferences dialog names it: the Account row's title (the user name) and
// subtitle (e-mail address and plan name). One per dialog, empty until the account was fetched.
#pragma once

#include <optional>
#include <string>

#include "store/account.hpp"

namespace nimbet::models {

class AccountModel {
 public:
  void set(CachedAccount account) { account_ = std::move(account); }

  // The user name without white space at its ends; none without an account or when nothing is left.
  std::optional<std::string> title() const;
  // The e-mail address and the plan name joined as a list (each isolated when both are there); none
  // without an account or when both are empty.
  std::optional<std::string> subtitle() const;

 private:
  std::optional<CachedAccount> account_;
};

}  // namespace nimbet::models
