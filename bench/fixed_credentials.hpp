// A credential store of the benchmarks that always holds one token and forgets nothing.
#pragma once

#include <string>
#include <utility>

#include "credentials.hpp"
#include "task/task.hpp"

namespace nimbet::bench {

class FixedCredentials final : public nimbet::CredentialStore {
 public:
  explicit FixedCredentials(std::string token) : token_(std::move(token)) {}
  nimbet::Task<nimbet::CredentialResult<nimbet::CredentialState>> load() override {
    co_return nimbet::CredentialState::stored(token_);
  }
  nimbet::Task<nimbet::CredentialResult<void>> save(std::string) override {
    co_return nimbet::CredentialResult<void>{};
  }
  nimbet::Task<nimbet::CredentialResult<void>> clear() override {
    co_return nimbet::CredentialResult<void>{};
  }
  void rejected(nimbet::AuthFailure) override {}

 private:
  std::string token_;
};

}  // namespace nimbet::bench
