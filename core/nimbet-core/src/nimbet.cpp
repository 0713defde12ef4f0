/*
 * Holds the state shared by the parts of the client and the rules for changing it: device
 * registration, bearer token, account resets, connection status, alert destination and the saving
 * of delivery settings. Public calls put a value into a guarded field and then mark a flag or wake
 * a waiter, so that whoever does the work finds the value already there. Status changes are worked
 * out under the field's lock, and the listeners are told after it is released. A reset clears the
 * fields first, then wakes the waiters and wipes the store.
 */
#include "nimbet.hpp"

#include <utility>
#include <vector>

#include "detail.hpp"
#include "nimbet/account.hpp"
#include "nimbet/handoff.hpp"
#include "nimbet/history.hpp"
#include "nimbet_state.hpp"

namespace nimbet {

namespace {

// Length of the UTF-8 sequence at `s[i]` and its scalar value. A malformed byte is a unit of its own
// (U+FFFD, never white space), so a cut never splits a sequence.
std::pair<std::size_t, char32_t> decode_at(std::string_view s, std::size_t i) {
  // The caller must pass an `i` inside the string, as this byte is read unchecked.
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {1, b};
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // The lead byte gives the length and the top bits, and `min` is the smallest value that needs
  // that length. For the bytes C3 A9, the lead leaves 3, and 3 shifted by six with 29 hex added
  // gives U+00E9 with length 2.
  if ((b & 0xE0) == 0xC0) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    // Reached by a continuation byte without a lead, or by a byte from F8 up.
    return {1, 0xFFFD};
  }
  // A sequence cut short by the end of the string is refused before its missing bytes are read.
  if (i + len > s.size()) return {1, 0xFFFD};
  for (std::size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {1, 0xFFFD};
    cp = (cp << 6) | (c & 0x3F);
  }
  // Refuses overlong forms, values past the Unicode range and surrogates. C0 AF would decode to
  // 2F, below the minimum of 80 hex, so C0 becomes a unit of its own and AF is looked at next.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {1, 0xFFFD};
  return {len, cp};
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  // U+0085 and U+00A0 match only when they come as two-byte sequences. A lone byte 85 or A0 has
  // already been decoded to U+FFFD and is not trimmed.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Takes the core by value, so the coroutine frame keeps it alive while the load is awaited.
Task<NimbetResult<std::string>> bearer_token_of(std::shared_ptr<Nimbet> core) {
  NimbetState& state = core->state();
  // Noted before anything is fetched, because it decides below whether the token is new to the
  // waiters.
  bool had_token = state.bearer.is_set();
  auto now = state.bearer.get();
  if (!now) co_return std::unexpected(std::move(now.error()));
  if (*now) co_return std::move(**now);
  auto answer = co_await state.bearer.shared_load();
  auto result = state.bearer.apply(answer);
  // A token that appears where none was set lets waiting work go on, and the device may now be
  // registered. A failed load wakes no one.
  if (result && !had_token) {
    state.bearer_waker.wake();
    state.mark_registration_dirty();
  }
  co_return result;
}

}  // namespace

// Trims white space at both ends and cuts to `max_chars` scalar values, counted as characters and
// not bytes. Gives none for a missing text and for one with nothing left after trimming.
std::optional<std::string> clamp_label(std::optional<std::string> text, std::size_t max_chars) {
  if (!text) return std::nullopt;
  std::string_view s = *text;
  std::vector<std::size_t> at;  // byte offset of every scalar value, then the end
  // The offsets follow the decoded lengths, so cutting at one of them cannot split a valid
  // sequence.
  for (std::size_t i = 0; i < s.size(); i += decode_at(s, i).first) at.push_back(i);
  at.push_back(s.size());
  auto white = [&](std::size_t k) { return is_white_space(decode_at(s, at[k]).second); };

  std::size_t first = 0;
  std::size_t last = at.size() - 1;  // one past the last scalar value kept
  while (first < last && white(first)) ++first;
  while (last > first && white(last - 1)) --last;
  // The cut may leave white space at the new end, hence the second trim. "  abc def " with a limit
  // of 4 is trimmed to "abc def", cut to "abc " and trimmed again to "abc".
  if (last - first > max_chars) last = first + max_chars;
  while (last > first && white(last - 1)) --last;
  if (last == first) return std::nullopt;
  return std::string(s.substr(at[first], at[last] - at[first]));
}

std::shared_ptr<Nimbet> Nimbet::create(Config config, std::shared_ptr<HttpTransport> http,
                                       std::shared_ptr<CredentialStore> credentials, std::shared_ptr<Store> store,
                                       std::shared_ptr<Timer> timer, std::shared_ptr<WsConnector> ws) {
  std::int64_t alert_destination = 0;
  // Read here, before the store is moved into the constructor. A failed read and a missing id both
  // leave 0, which stands for no destination.
  if (auto remembered = store->alert_destination_id(); remembered && *remembered) alert_destination = **remembered;
  return std::make_shared<Nimbet>(Token{}, std::move(config), std::move(http), std::move(credentials),
                                  std::move(store), std::move(timer), std::move(ws), alert_destination);
}

Nimbet::Nimbet(Token, Config config, std::shared_ptr<HttpTransport> http,
               std::shared_ptr<CredentialStore> credentials, std::shared_ptr<Store> store,
               std::shared_ptr<Timer> timer, std::shared_ptr<WsConnector> ws, std::int64_t alert_destination)
    : state_(std::make_unique<NimbetState>(std::move(config), std::move(http), std::move(credentials),
                                           std::move(store), std::move(timer), std::move(ws),
                                           alert_destination)) {}

// Defined where `NimbetState` is a complete type, which a `unique_ptr` needs in order to delete
// it.
Nimbet::~Nimbet() = default;

NimbetState::NimbetState(Config config, std::shared_ptr<HttpTransport> http,
                         std::shared_ptr<CredentialStore> credentials, std::shared_ptr<Store> store,
                         std::shared_ptr<Timer> timer, std::shared_ptr<WsConnector> ws,
                         std::int64_t alert_destination)
    : config(std::move(config)),
      http(std::move(http)),
      bearer(std::move(credentials)),
      store(std::move(store)),
      timer(std::move(timer)),
      ws(std::move(ws)),
      alert_destination_id(alert_destination) {}

// ---- device and registration ----

void Nimbet::set_device_info(std::string device_id, AppType app_type, std::optional<std::string> name) {
  // The name is clamped before it is stored, so `registration_needed` compares the clamped form.
  // Building the value outside the lock keeps the critical section to one move.
  DeviceInfo info{.device_id = std::move(device_id), .name = clamp_label(std::move(name), 255), .app_type = app_type};
  state_->device_info.with([&](std::optional<DeviceInfo>& d) { d = std::move(info); });
  state_->mark_registration_dirty();
}

std::optional<DeviceInfo> Nimbet::device() const { return state_->device_info.get(); }

bool NimbetState::registration_needed() const {
  // A copy, so that the device lock is not held while the registration lock is taken below.
  std::optional<DeviceInfo> device = device_info.get();
  // Without a device there is nothing to register, so this comes before the forced flag.
  if (!device) return false;
  if (registration_forced.load()) return true;
  return registration.with([&](const std::optional<RegisteredDestination>& r) {
    return !r || r->device_id != device->device_id || r->app_type != device->app_type || r->name != device->name;
  });
}

void Nimbet::force_registration() {
  // The flag is set before the mark, so that work started by the mark already sees it.
  state_->registration_forced.store(true);
  state_->registration_dirty.mark();
}

void NimbetState::mark_registration_dirty() { registration_dirty.mark(); }

void NimbetState::registration_changed() {
  // A pending edit or pause cannot be saved without a registration, so a new one may make
  // `settings_work_ready` true.
  settings_dirty.mark();
  registration_listeners.notify_changed();
}

// ---- drivers ----

void Nimbet::nudge_drivers() { state_->nudge_drivers(); }

// Marks all three whether or not there is work; `registration_needed` and `settings_work_ready`
// answer that for their parts.
void NimbetState::nudge_drivers() {
  channel_wake.mark();
  registration_dirty.mark();
  settings_dirty.mark();
}

// ---- bearer token ----

Task<NimbetResult<std::string>> Nimbet::bearer_token() { return bearer_token_of(shared_from_this()); }

void Nimbet::reject_bearer(AuthFailure failure, std::string_view token) {
  // The account is reset only when the bearer holder reports that it rejected this token. A
  // pending edit or pause outlives this kind of reset.
  if (state_->bearer.reject_if_current(failure, token)) state_->reset_account_state(AccountReset::BearerRejected);
}

// ---- account ----

Task<NimbetResult<CachedAccount>> Nimbet::fetch_account() { return account(shared_from_this()); }

Task<NimbetResult<std::string>> Nimbet::web_handoff(WebSettingsTarget target) {
  // The qualified name picks the free function; without it the call would find this member
  // instead.
  return nimbet::web_handoff(shared_from_this(), target);
}

// ---- account reset ----

void NimbetState::wipe_store() {
  {
    std::lock_guard lock(reset_lock);
    (void)store->reset_quiet();  // wipes rows, sync position and writes in flight; tells no one
  }
  // The store's listeners are told with the reset lock released.
  store->notify();
}

// Two separate statements, because joining the exchanges with `||` would leave the pause in place
// whenever there was an edit.
bool NimbetState::drop_pending_settings() {
  bool had_edit = settings_edit.with([](std::optional<SettingsEdit>& e) { return std::exchange(e, std::nullopt).has_value(); });
  bool had_pause = pending_pause.with([](PendingPause& p) { return std::exchange(p, std::nullopt).has_value(); });
  return had_edit || had_pause;
}

void NimbetState::reset_account_state(AccountReset why) {
  // The registration, the revision counter and the epoch change under one lock, so code that holds
  // the registration lock does not see a new epoch with the old destination.
  bool had_destination = registration.with([&](std::optional<RegisteredDestination>& r) {
    bool had = std::exchange(r, std::nullopt).has_value();
    settings_revision_counter.store(0);
    session_epoch.fetch_add(1);
    return had;
  });
  // The pending edit and pause belong to the account that signs out; the next account must not
  // receive them.
  if (why == AccountReset::SignOut) drop_pending_settings();
  // Comes after the epoch was raised, so a waiter that compares epochs finds the new one.
  epoch_waker.wake();
  nudge_drivers();
  update_save_status([](SaveStatus& s) { return std::exchange(s, SaveStatus{}) != SaveStatus{}; });
  wipe_store();
  // Told last, when the store is wiped too, and only if there was a registration to lose.
  if (had_destination) registration_changed();
}

void NimbetState::reset_for_new_account() {
  (void)store->clear_account();
  (void)store->clear_billing();
  (void)store->clear_quiet_window();
  // An edit or pause left from the previous account must not reach the new account's destination.
  bool dropped = drop_pending_settings();
  // The pending settings are gone and the rows wiped before anyone is woken, so work started for
  // the new account does not pick up leftovers of the old one.
  wipe_store();
  forget_alert_destination();
  bearer_waker.wake();
  mark_registration_dirty();
  if (dropped) {
    // Nothing is left to save: the status must not keep showing a save under way.
    update_save_status([](SaveStatus& s) {
      // The generation is kept here, whereas `reset_account_state` replaces the whole status.
      SaveStatus before = s;
      s.outcome.reset();
      s.phase = SavePhase::Idle;
      return s != before;
    });
  }
}

// ---- connection status ----

void NimbetState::sync_started() {
  // The exchange returns the old value, so starting a sync while one is already marked as running
  // tells no one.
  bool changed = connection.with([](ConnectionRecord& c) { return !std::exchange(c.syncing, true); });
  if (changed) status_listeners.notify_changed();
}

// Passing no value ends the sync but leaves the last verdict alone: after a failed sync,
// `connection_status` goes back to `Behind`, not to `Live`.
void NimbetState::sync_finished(std::optional<bool> failed) {
  bool changed = connection.with([&](ConnectionRecord& c) {
    bool was_syncing = std::exchange(c.syncing, false);
    bool failure_changed = failed && std::exchange(c.sync_failed, *failed) != *failed;
    return was_syncing || failure_changed;
  });
  if (changed) status_listeners.notify_changed();
}

ConnectionStatus Nimbet::connection_status() const {
  // The channel outranks the sync: its state decides alone unless it is up. A running sync then
  // hides the failure of the one before it.
  return state_->connection.with([](const ConnectionRecord& c) {
    switch (c.channel) {
      case ChannelState::Offline: return ConnectionStatus::Offline;
      case ChannelState::Connecting: return ConnectionStatus::Connecting;
      case ChannelState::Up: break;
    }
    if (c.syncing) return ConnectionStatus::Syncing;
    return c.sync_failed ? ConnectionStatus::Behind : ConnectionStatus::Live;
  });
}

void NimbetState::set_channel_state(ChannelState state) {
  bool changed = connection.with([&](ConnectionRecord& c) { return std::exchange(c.channel, state) != state; });
  if (changed) status_listeners.notify_changed();
}

ChannelStateGuard::~ChannelStateGuard() {
  NimbetState& state = core_->state();
  // When the epoch has moved on and a token is set, a later run may already be reporting its own
  // channel state, which this old one must not overwrite. Without a token the state goes to
  // offline whatever the epoch.
  if (state.session_epoch.load() != run_epoch_ && state.bearer.is_set()) return;
  state.set_channel_state(ChannelState::Offline);
}

// ---- alerts ----

std::shared_ptr<Subscription> Nimbet::subscribe_alerts(std::shared_ptr<AlertListener> listener) {
  auto sub = state_->alert_listeners.subscribe(weak_from_this(), std::move(listener));
  // Woken after the listener was added, so a waiter that looks at the listeners finds it.
  state_->alerts_topic_waker.wake();
  return sub;
}

void NimbetState::publish_alert(const Alert& alert) {
  alert_listeners.notify([&](AlertListener& l) { l.alert(alert); });
}

void NimbetState::remember_alert_destination(std::int64_t id) {
  std::int64_t current = alert_destination_id.load();
  // 0 means that none is held, so it does not count as a match. An unchanged id causes neither a
  // write nor a wake.
  if (current != 0 && current == id) return;
  // The store is written first, so the id in memory does not get ahead of the one `create` will
  // read at the next start.
  if (!store->set_alert_destination_id(id)) return;  // the old id stays in force
  alert_destination_id.store(id);
  alerts_topic_waker.wake();
}

void NimbetState::forget_alert_destination() {
  (void)store->clear_alert_destination_id();
  // Cleared in memory even if the store could not clear its copy.
  alert_destination_id.store(0);
  alerts_topic_waker.wake();
}

// ---- history ----

void NimbetState::notify_write_pending(std::int64_t notification_id, bool pending) {
  history_listeners.notify([&](HistoryListener& l) { l.write_pending(notification_id, pending); });
}

void NimbetState::notify_bulk_pending(bool pending) {
  history_listeners.notify([&](HistoryListener& l) { l.bulk_pending(pending); });
}

// ---- subscriptions ----

std::shared_ptr<Subscription> Nimbet::subscribe_save_status(std::shared_ptr<Listener> listener) {
  return state_->save_status_listeners.subscribe(weak_from_this(), std::move(listener));
}

std::shared_ptr<Subscription> Nimbet::subscribe_registration(std::shared_ptr<Listener> listener) {
  return state_->registration_listeners.subscribe(weak_from_this(), std::move(listener));
}

std::shared_ptr<Subscription> Nimbet::subscribe_status(std::shared_ptr<Listener> listener) {
  return state_->status_listeners.subscribe(weak_from_this(), std::move(listener));
}

std::shared_ptr<Subscription> Nimbet::subscribe_account(std::shared_ptr<Listener> listener) {
  return state_->account_listeners.subscribe(weak_from_this(), std::move(listener));
}

// ---- detail model ----

std::shared_ptr<Detail> Nimbet::open_detail(std::int64_t id, NotificationFetch fetch) {
  return Detail::create(shared_from_this(), state_->store, id, std::move(fetch));
}

std::shared_ptr<Detail> Nimbet::open_detail(std::int64_t id) { return open_detail(id, fetch_notification); }

// ---- delivery settings ----

template <class F>
void NimbetState::update_save_status(F f) {
  // `f` runs under the lock and returns whether the listeners are to be told, so it must not call
  // back into the save status.
  bool changed = save_status_record.with([&](SaveStatus& s) { return f(s); });
  if (changed) save_status_listeners.notify_changed();
}

std::optional<DeliverySettings> Nimbet::delivery_settings() const {
  std::optional<RegisteredDestination> r = state_->registration.get();
  if (!r) return std::nullopt;
  // Moves out of the copy that `get` returned; the registration itself stays whole.
  DeliverySettings settings = std::move(r->settings);
  auto& q = settings.quiet_hours;
  // If either end is missing, both are replaced, so a window is not pieced together from two
  // sources. A failed read of the remembered window counts as none, and the fixed hours are used.
  if (!q.start || !q.end) {
    auto remembered = state_->store->quiet_window();
    if (remembered && *remembered) {
      q.start = (*remembered)->start;
      q.end = (*remembered)->end;
    } else {
      q.start = "22:00";
      q.end = "07:00";
    }
  }
  return settings;
}

void NimbetState::remember_quiet_window(const DeliverySettings& settings) {
  const auto& q = settings.quiet_hours;
  // Only a complete window is stored, so that `delivery_settings` can offer it again once the
  // settings no longer carry one. A failed write is ignored.
  if (q.start && q.end) (void)store->save_quiet_window(*q.start, *q.end);
}

void Nimbet::edit_settings(SettingsEdit edit) {
  // Replaces an edit not yet saved; the two are not merged. The flag is marked last, so the work
  // it starts finds both the edit and the new status.
  state_->settings_edit.with([&](std::optional<SettingsEdit>& e) { e = std::move(edit); });
  state_->mark_save_pending();
  state_->settings_dirty.mark();
}

void Nimbet::request_pause(bool paused) {
  // Kept apart from the edit, so neither overwrites the other. The last request wins, and `false`
  // is a value still to be sent, not the lack of one.
  state_->pending_pause.with([&](PendingPause& p) { p = paused; });
  state_->mark_save_pending();
  state_->settings_dirty.mark();
}

SaveStatus Nimbet::save_status() const { return state_->save_status(); }

bool NimbetState::settings_work_ready() const {
  bool edit = settings_edit.with([](const std::optional<SettingsEdit>& e) { return e.has_value(); });
  bool pause = pending_pause.with([](const PendingPause& p) { return p.has_value(); });
  // Without a registration the edit and pause simply wait in their fields.
  if (!edit && !pause) return false;
  return registration.with([](const std::optional<RegisteredDestination>& r) { return r.has_value(); });
}

void NimbetState::mark_save_pending() {
  update_save_status([](SaveStatus& s) {
    SaveStatus before = s;
    s.outcome.reset();
    s.phase = SavePhase::Saving;
    return s != before;
  });
}

void NimbetState::mark_save_in_flight() {
  update_save_status([](SaveStatus& s) {
    // Leaves a status of `Retrying` as it is, and keeps the last outcome, which
    // `mark_save_pending` would clear.
    if (s.phase != SavePhase::Idle) return false;
    s.phase = SavePhase::Saving;
    return true;
  });
}

void NimbetState::mark_save_retrying() {
  update_save_status([](SaveStatus& s) { return std::exchange(s.phase, SavePhase::Retrying) != SavePhase::Retrying; });
}

void NimbetState::mark_save_failed() {
  update_save_status([](SaveStatus& s) {
    s.outcome = SaveOutcome::Failed;
    s.phase = SavePhase::Retrying;
    // The generation rises with each failure, so two in a row can be told apart, and the listeners
    // are told every time.
    ++s.generation;
    return true;
  });
}

// Takes what was sent and clears it if nothing newer has replaced it. Returns whether both fields
// are now empty; false means there is more to save.
bool NimbetState::settings_saved(std::optional<SettingsEdit> edit, std::optional<bool> pause,
                            std::optional<SaveOutcome> outcome) {
  if (edit) {
    settings_edit.with([&](std::optional<SettingsEdit>& e) {
      // An edit made while the save was under way differs from the one sent and must stay.
      if (e == edit) e.reset();
    });
  }
  // Tests for presence, not for the value, so a sent `false` is handled too. If `true` was sent
  // and `false` was asked for meanwhile, the two differ and `false` stays pending.
  if (pause) {
    pending_pause.with([&](PendingPause& p) {
      if (p == pause) p.reset();
    });
  }
  bool nothing_left = !settings_edit.with([](const std::optional<SettingsEdit>& e) { return e.has_value(); });
  nothing_left = !pending_pause.with([](const PendingPause& p) { return p.has_value(); }) && nothing_left;

  update_save_status([&](SaveStatus& s) {
    SaveStatus before = s;
    // An outcome raises the generation and is told even if it equals the last one. Without an
    // outcome, the old one is cleared and the listeners are told only if something changed.
    if (outcome) {
      s.outcome = outcome;
      ++s.generation;
      // The phase goes to idle only when nothing waits, so a newer edit keeps its save showing as
      // under way.
      if (nothing_left) s.phase = SavePhase::Idle;
      return true;
    }
    s.outcome.reset();
    if (nothing_left) s.phase = SavePhase::Idle;
    return s != before;
  });
  return nothing_left;
}

}  // namespace nimbet
