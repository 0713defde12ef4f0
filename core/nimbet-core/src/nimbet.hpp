// The core object: one per process, shared by reference counting. This is its face towards the
// application: device information, connection status, delivery settings with their edits and pause,
// the bearer token, the detail model, the subscriptions and the nudge of the drivers. The state that
// the engine acts on (the records, the drivers' wake-ups, the session epoch, the listener registries)
// lives behind it in `NimbetState` (nimbet_state.hpp), which only the engine and its tests include.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "alert.hpp"
#include "api/enums.hpp"
#include "config.hpp"
#include "credentials.hpp"
#include "error.hpp"
#include "nimbet/handoff.hpp"
#include "registry.hpp"
#include "delivery_settings_records.hpp"
#include "store/account.hpp"
#include "store/records.hpp"
#include "task/task.hpp"
#include "timer.hpp"
#include "transport.hpp"
#include "ws.hpp"

namespace nimbet {

class Detail;
class Nimbet;
class NimbetState;
class Store;

using api::AppType;

// Removes Unicode White_Space at both ends, keeps at most `max_chars` Unicode scalar values, removes
// white space at the end again; an empty result (or an absent text) is absent.
std::optional<std::string> clamp_label(std::optional<std::string> text, std::size_t max_chars);

// What this install registers as. The name is cleaned by `clamp_label` to at most 255 characters.
struct DeviceInfo {
  std::string device_id;
  std::optional<std::string> name;
  AppType app_type = AppType::linux;
  bool operator==(const DeviceInfo&) const = default;
};

// What the inbox status line shows. Behind: the channel is up but the last sync pass failed, so the
// local copy may lack what the service holds.
enum class ConnectionStatus : std::uint8_t { Offline, Connecting, Syncing, Live, Behind };

// Fetches one notification from the service for the detail model.
using NotificationFetch =
    std::function<Task<NimbetResult<NotificationRecord>>(std::shared_ptr<Nimbet>, std::int64_t)>;

class Nimbet : public std::enable_shared_from_this<Nimbet> {
  struct Token {};

 public:
  // Reads the remembered alert destination id from the store (0 when it is absent or unreadable) and
  // builds the object. It cannot fail.
  static std::shared_ptr<Nimbet> create(Config config, std::shared_ptr<HttpTransport> http,
                                        std::shared_ptr<CredentialStore> credentials, std::shared_ptr<Store> store,
                                        std::shared_ptr<Timer> timer, std::shared_ptr<WsConnector> ws);
  Nimbet(Token, Config config, std::shared_ptr<HttpTransport> http, std::shared_ptr<CredentialStore> credentials,
         std::shared_ptr<Store> store, std::shared_ptr<Timer> timer, std::shared_ptr<WsConnector> ws,
         std::int64_t alert_destination);
  ~Nimbet();
  Nimbet(const Nimbet&) = delete;
  Nimbet& operator=(const Nimbet&) = delete;

  // ---- device and registration ----

  // Cleans the name, replaces the device information, marks registration dirty.
  void set_device_info(std::string device_id, AppType app_type, std::optional<std::string> name);
  std::optional<DeviceInfo> device() const;
  // Registers this desktop again even when nothing changed.
  void force_registration();

  // ---- drivers ----

  // Wakes the live channel, the registration driver and the settings-save driver, in this order.
  void nudge_drivers();

  // ---- bearer token ----

  // The current token; loads it from the credential store once (shared by every caller meanwhile) while
  // the slot is not loaded. The first token found wakes the live channel's wait for a token and marks
  // registration dirty.
  Task<NimbetResult<std::string>> bearer_token();
  // Drops the token only if the slot still holds exactly `token`, tells the credential store, and then
  // resets the account state. A stale rejection changes nothing.
  void reject_bearer(AuthFailure failure, std::string_view token);

  // ---- account ----

  // The cached account while it is fresh for the same request language, else fetched from the service.
  Task<NimbetResult<CachedAccount>> fetch_account();

  // ---- web hand-off ----

  // A one-time address that opens the target's page of the web site signed in (nimbet/handoff.hpp).
  Task<NimbetResult<std::string>> web_handoff(WebSettingsTarget target);

  // ---- connection status ----

  ConnectionStatus connection_status() const;

  // ---- subscriptions ----

  std::shared_ptr<Subscription> subscribe_save_status(std::shared_ptr<Listener> listener);
  std::shared_ptr<Subscription> subscribe_registration(std::shared_ptr<Listener> listener);
  std::shared_ptr<Subscription> subscribe_status(std::shared_ptr<Listener> listener);
  std::shared_ptr<Subscription> subscribe_account(std::shared_ptr<Listener> listener);
  // Also wakes the live channel: the alerts topic is joined while a listener is registered.
  std::shared_ptr<Subscription> subscribe_alerts(std::shared_ptr<AlertListener> listener);

  // ---- detail model ----

  // The model of one opened notification; it fetches from the service with `fetch` when the store does
  // not hold the id.
  std::shared_ptr<Detail> open_detail(std::int64_t id, NotificationFetch fetch);
  // The same with the service's notification fetch.
  std::shared_ptr<Detail> open_detail(std::int64_t id);

  // ---- delivery settings ----

  // The registered destination's settings; quiet hours missing a bound get the remembered window, else
  // "22:00" to "07:00". Absent when nothing is registered.
  std::optional<DeliverySettings> delivery_settings() const;
  // Replaces the pending edit, marks the save pending and wakes the settings-save driver.
  void edit_settings(SettingsEdit edit);
  // Records the wanted paused state, marks the save pending and wakes the settings-save driver.
  void request_pause(bool paused);
  SaveStatus save_status() const;

  // ---- internal ----

  // The engine's view of the core: its records, wake-ups, epoch and registries. Usable only with
  // nimbet_state.hpp, which the application does not include.
  NimbetState& state() { return *state_; }
  const NimbetState& state() const { return *state_; }

 private:
  std::unique_ptr<NimbetState> state_;
};

}  // namespace nimbet
