// The preferences' editable copy of this desktop's delivery settings: the values the dialog shows,
// a complete edit sent to the core on every change, the resume request, and the save progress turned
// into the next alert and the arming of the dialog's retry reminder. It reaches the core only through
// five hooks, so it is tested without one.
//
//   DeliverySettingsDraft draft(hooks);
//   draft.refresh();                 // editable, and the server's values when no save is in flight
//   draft.set_dnd(true);             // sends one complete edit at once
//   switch (draft.on_save_status()) { case RetryTimerAction::Arm: start_timer(); ... }
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "delivery_settings_records.hpp"

namespace nimbet::models {

struct SettingsHooks {
  std::function<std::optional<DeliverySettings>()> read_settings;  // none: no destination registered
  std::function<SaveStatus()> read_save_status;
  std::function<void(SettingsEdit)> submit_edit;
  std::function<void(bool paused)> request_pause;
  std::function<std::int64_t()> utc_offset_minutes;
};

// The alert the dialog shows next.
enum class PendingAlert : std::uint8_t { PauseRefused, DestinationLimit, SaveFailed, ResumeFailed, None };

enum class RetryTimerAction : std::uint8_t { Arm, Cancel, Keep };

// "H:M" with each side one or more ASCII digits after at most one "+", fitting 32 bits; hour < 24 and
// minute < 60.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_time_of_day(std::string_view text);

// The local time zone's current offset from UTC in minutes; 0 when the local time cannot be read.
std::int64_t local_utc_offset_minutes();

struct DraftValues {
  std::string start;
  std::string end;
  bool dnd = false;
  bool quiet_enabled = false;
  bool allow_emergency = false;
  std::uint8_t min_priority = 0;  // very_low 0 ... emergency 4
  bool operator==(const DraftValues&) const = default;
};

class DeliverySettingsDraft {
 public:
  explicit DeliverySettingsDraft(SettingsHooks hooks);

  // Copies the server's values in; never sends an edit.
  void load(const DeliverySettings& settings);
  // Re-reads the core's settings: editable follows; the values are loaded only while no save runs.
  void refresh();
  RetryTimerAction on_save_status();
  DraftValues snapshot() const;

  // Each stores the value and sends a complete edit when it differs from the current one.
  void set_start(std::string text);
  void set_end(std::string text);
  void set_dnd(bool on);
  void set_quiet_enabled(bool on);
  void set_allow_emergency(bool on);
  void set_min_priority(std::uint8_t index);

  void commit();
  void request_resume();
  void on_retry_timer();

  bool editable = false;
  bool paused = false;
  bool resume_pending = false;
  PendingAlert pending_alert = PendingAlert::None;  // the dialog resets it after showing the alert

 private:
  SettingsHooks hooks_;
  DraftValues values_{"22:00", "07:00"};
  SoundSet sounds_;
  std::uint64_t last_generation_ = 0;
  bool loading_ = false;
  bool retry_armed_ = false;
};

}  // namespace nimbet::models
