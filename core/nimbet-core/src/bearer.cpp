/*
 * Guards the bearer token with one lock for the state and another for the load in flight. Loading
 * has two steps: shared_load_in fetches an answer without touching the state, and apply then
 * judges it against the state of that moment, so a token set or cleared meanwhile wins. Neither
 * lock is held while the credential store is called or a load is awaited.
 */
#include "bearer.hpp"

#include <utility>

namespace nimbet {

BearerSlot::BearerSlot(std::shared_ptr<CredentialStore> credentials) : s_(std::make_shared<Shared>()) {
  s_->credentials = std::move(credentials);
}

NimbetResult<std::optional<std::string>> BearerSlot::get() const {
  std::shared_lock lock(s_->state_mutex);
  switch (s_->state.kind) {
    case BearerState::Kind::Token: return s_->state.token;
    case BearerState::Kind::NotLoaded: return std::nullopt;
    case BearerState::Kind::NoToken: break;
  }
  return std::unexpected(NimbetError::no_bearer());
}

bool BearerSlot::is_set() const {
  std::shared_lock lock(s_->state_mutex);
  return s_->state.kind == BearerState::Kind::Token;
}

BearerState BearerSlot::state() const {
  std::shared_lock lock(s_->state_mutex);
  return s_->state;
}

// Comparing and dropping happen under one exclusive lock. If a request sent with "A" is refused
// after set_token("B"), the texts differ, "B" stays and the store hears nothing. A second refusal
// of the same dropped token finds NoToken and also returns false.
bool BearerSlot::reject_if_current(AuthFailure failure, std::string_view token) {
  {
    std::unique_lock lock(s_->state_mutex);
    if (s_->state.kind != BearerState::Kind::Token || s_->state.token != token) return false;
    s_->state = BearerState{BearerState::Kind::NoToken, {}};
  }
  s_->credentials->rejected(failure);
  return true;
}

void BearerSlot::set_token(std::string token) {
  std::unique_lock lock(s_->state_mutex);
  s_->state = BearerState{BearerState::Kind::Token, std::move(token)};
}

void BearerSlot::clear_token() {
  std::unique_lock lock(s_->state_mutex);
  s_->state = BearerState{BearerState::Kind::NoToken, {}};
}

// Takes the shared state by value, so the coroutine frame keeps it alive even if the slot is
// destroyed during the load.
Task<BearerSlot::LoadAnswer> BearerSlot::shared_load_in(std::shared_ptr<Shared> s) {
  std::optional<OneShotReceiver<LoadAnswer>> leader;
  OneShotSender<LoadAnswer> sender;
  std::shared_ptr<InFlight> mine;
  {
    std::lock_guard lock(s->load_mutex);
    // Choosing a leader and publishing its load happen under one lock, so two callers cannot both
    // take the lead. A load already answered is not joined; the caller starts a new one.
    if (s->load && !s->load->answer.ready()) {
      leader = s->load->answer;
    } else {
      mine = std::make_shared<InFlight>(InFlight{sender.receiver()});
      s->load = mine;
    }
  }

  if (leader) {
    auto shared = co_await leader->receive();
    if (shared) co_return std::move(*shared);
    // The leader went away without answering: load alone, without sharing.
    co_return co_await s->credentials->load();
  }

  // Leaves the slot without an in-flight load however this frame ends, so that nobody waits for a
  // leader that is gone. Destroyed before `sender`, whose drop then releases the followers.
  struct Clear {
    Shared* s;
    const std::shared_ptr<InFlight>* mine;
    ~Clear() {
      std::lock_guard lock(s->load_mutex);
      // A newer leader may have replaced an answered load already, so only this frame's own entry
      // is removed.
      if (s->load == *mine) s->load.reset();
    }
  } clear{s.get(), &mine};

  LoadAnswer answer = co_await s->credentials->load();
  sender.send(answer);
  co_return answer;
}

NimbetResult<std::string> BearerSlot::apply(const LoadAnswer& answer) {
  // Tested before the state, so a store failure is returned even when a token is present.
  if (!answer) return std::unexpected(NimbetError::credential_store_failure(answer.error().text));
  std::unique_lock lock(s_->state_mutex);
  switch (s_->state.kind) {
    case BearerState::Kind::NoToken: return std::unexpected(NimbetError::no_bearer());
    case BearerState::Kind::Token: return s_->state.token;
    case BearerState::Kind::NotLoaded: break;
  }
  switch (answer->kind) {
    case CredentialState::Kind::Stored:
      s_->state = BearerState{BearerState::Kind::Token, answer->token};
      return answer->token;
    case CredentialState::Kind::Empty:
      s_->state = BearerState{BearerState::Kind::NoToken, {}};
      return std::unexpected(NimbetError::no_bearer());
    // The state stays NotLoaded, which lets a later load succeed once the store is unlocked.
    case CredentialState::Kind::Locked: break;
  }
  return std::unexpected(NimbetError::credential_store_locked());
}

}  // namespace nimbet
