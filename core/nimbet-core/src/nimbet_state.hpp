// The state of the core object that the engine acts on, behind `Nimbet::state()`: the configuration
// and the platform objects, the bearer slot, the store, the state records that the drivers act on, the
// wake-ups through which state changes reach the drivers, the session epoch and the listener
// registries, with the operations of the engine on them. Only the engine and its tests include this.
//
// Every state change follows one order: lock the one record concerned, change it, note whether
// anything observable changed, unlock; then mark the dirty flag of the driver that must react; then
// notify the listeners. No lock is held while listeners run or across a wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "alert.hpp"
#include "bearer.hpp"
#include "config.hpp"
#include "dirty_flag.hpp"
#include "guarded.hpp"
#include "nimbet.hpp"
#include "registry.hpp"
#include "delivery_settings_records.hpp"
#include "store/store.hpp"
#include "task/waker.hpp"
#include "timer.hpp"
#include "transport.hpp"
#include "ws.hpp"

namespace nimbet {

// The destination this install is registered as: the device values that were sent and the settings of
// the service's last answer (which carry the destination's id).
struct RegisteredDestination {
  std::string device_id;
  std::optional<std::string> name;
  AppType app_type = AppType::linux;
  DeliverySettings settings;
  bool operator==(const RegisteredDestination&) const = default;
};

enum class ChannelState : std::uint8_t { Offline, Connecting, Up };

struct ConnectionRecord {
  bool syncing = false;
  ChannelState channel = ChannelState::Offline;
  // The last sync pass that ended ended with an error.
  bool sync_failed = false;
};

// Why the account state is reset. A sign-out ends the account, so the pending settings edit and pause
// go with it; a refused bearer keeps them for the same account's next session.
enum class AccountReset : std::uint8_t { SignOut, BearerRejected };

class NimbetState {
 public:
  NimbetState(Config config, std::shared_ptr<HttpTransport> http,
              std::shared_ptr<CredentialStore> credentials, std::shared_ptr<Store> store,
              std::shared_ptr<Timer> timer, std::shared_ptr<WsConnector> ws, std::int64_t alert_destination);
  NimbetState(const NimbetState&) = delete;
  NimbetState& operator=(const NimbetState&) = delete;

  // ---- device and registration ----

  // False without device information; true when forced, when nothing is registered or when the
  // registered device differs. It does not clear the force flag.
  bool registration_needed() const;
  void mark_registration_dirty();
  // Wakes the settings-save driver and tells the registration listeners.
  void registration_changed();
  std::optional<RegisteredDestination> registered() const { return registration.get(); }
  std::uint64_t settings_revision() const { return settings_revision_counter.load(); }
  bool settings_unchanged_since(std::uint64_t revision) const {
    return settings_revision_counter.load() == revision;
  }

  // ---- drivers ----

  // Wakes the live channel, the registration driver and the settings-save driver, in this order.
  void nudge_drivers();

  // ---- account reset ----

  // Drops the registration, moves the session epoch, wakes the drivers, resets the save status and
  // wipes the local store. A sign-out also drops the pending settings edit and pause.
  void reset_account_state(AccountReset why);
  // After a sign-in saved a new token: clears the account, billing and quiet-window caches, wipes the
  // local store, forgets the alert destination, drops the previous account's pending settings edit and
  // pause, wakes the live channel's wait for a token and marks registration dirty.
  void reset_for_new_account();

  // ---- connection status ----

  void sync_started();
  // Clears the syncing flag; `failed` (absent for a pass that was dropped) replaces the record of
  // whether the last pass failed.
  void sync_finished(std::optional<bool> failed = std::nullopt);
  // Sets the channel state under the connection lock; tells the status listeners when it changed.
  void set_channel_state(ChannelState state);

  // ---- alerts ----

  void publish_alert(const Alert& alert);
  void remember_alert_destination(std::int64_t id);
  void forget_alert_destination();

  // ---- history ----

  void notify_write_pending(std::int64_t notification_id, bool pending);
  void notify_bulk_pending(bool pending);

  // ---- delivery settings ----

  // Remembers the quiet-hours window when both bounds are present; a store failure is ignored.
  void remember_quiet_window(const DeliverySettings& settings);
  // A settings edit or a pause is pending and a destination is registered.
  bool settings_work_ready() const;
  SaveStatus save_status() const { return save_status_record.get(); }
  // Outcome none, phase saving; tells the save-status listeners when that changed the status.
  void mark_save_pending();
  void mark_save_in_flight();
  void mark_save_retrying();
  void mark_save_failed();
  // Drops the pending edit and pause that equal the snapshots the save worked from, then reports the
  // outcome; returns whether nothing is left to save.
  bool settings_saved(std::optional<SettingsEdit> edit, std::optional<bool> pause,
                      std::optional<SaveOutcome> outcome);

  // ---- fields ----

  const Config config;
  const std::shared_ptr<HttpTransport> http;
  BearerSlot bearer;
  const std::shared_ptr<Store> store;
  const std::shared_ptr<Timer> timer;
  const std::shared_ptr<WsConnector> ws;

  std::atomic<std::uint64_t> sync_requests{0};
  // Set when a sync cycle stopped at its page limit with more waiting; the live channel takes it at
  // its next heartbeat and starts one more pass.
  std::atomic<bool> sync_cut_short{false};
  // The live channel's nudge.
  DirtyFlag channel_wake;
  // +1 at every account reset; work started under an older epoch must not change state.
  std::atomic<std::uint64_t> session_epoch{0};
  // Held around wiping the store on a reset and around applying sync results. Taken before any store
  // lock; store listeners never run while it is held.
  std::mutex reset_lock;
  Waker epoch_waker;
  Waker bearer_waker;

  Guarded<std::optional<RegisteredDestination>> registration;
  // +1 whenever the settings save writes saved settings into `registration`; 0 after a reset.
  std::atomic<std::uint64_t> settings_revision_counter{0};
  Guarded<std::optional<DeviceInfo>> device_info;
  DirtyFlag registration_dirty;
  std::atomic<bool> registration_forced{false};

  Guarded<std::optional<SettingsEdit>> settings_edit;
  Guarded<PendingPause> pending_pause;
  DirtyFlag settings_dirty;

  Waker alerts_topic_waker;
  // The destination id of the alerts topic; 0 means none.
  std::atomic<std::int64_t> alert_destination_id{0};

  Guarded<ConnectionRecord> connection;
  std::atomic<std::uint8_t> sync_running{0};

  Registry<Listener> save_status_listeners;
  Registry<Listener> registration_listeners;
  Registry<AlertListener> alert_listeners;
  Registry<Listener> status_listeners;
  Registry<Listener> account_listeners;
  // Each `Detail` registers itself here and unregisters when it is destroyed.
  Registry<HistoryListener> history_listeners;

 private:
  // Wipes the store under the reset lock, then tells the store's listeners with the lock released.
  void wipe_store();
  // Drops the pending settings edit and pause; true when either was present.
  bool drop_pending_settings();
  // Changes the save status with `f` and notifies when `f` says so.
  template <class F>
  void update_save_status(F f);

  Guarded<SaveStatus> save_status_record;
};

// Ends one run of the live channel: unless a run for a new account took over (the epoch moved and a
// token is held), the channel goes offline and the status listeners are told when it was not.
class ChannelStateGuard {
 public:
  ChannelStateGuard(std::shared_ptr<Nimbet> core, std::uint64_t run_epoch)
      : core_(std::move(core)), run_epoch_(run_epoch) {}
  ChannelStateGuard(const ChannelStateGuard&) = delete;
  ChannelStateGuard& operator=(const ChannelStateGuard&) = delete;
  ~ChannelStateGuard();

 private:
  std::shared_ptr<Nimbet> core_;
  std::uint64_t run_epoch_;
};

}  // namespace nimbet
