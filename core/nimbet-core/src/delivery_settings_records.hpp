// The core's records of this destination's delivery settings: the settings the service last returned,
// the user's pending edit, the pending pause and the progress of saving them; and their conversions from
// and to the service's destination records (the save body itself is `api::SettingsBody`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/destination.hpp"
#include "api/enums.hpp"

namespace nimbet {

struct NimbetError;

// The core's sounds. The service's `api::Sound` lists the last two the other way round (bleep, chime):
// every conversion goes by name, never by ordinal.
enum class Sound : std::uint8_t { Elysium, Rezso, Vibrate, None, Bidi, Beep, Chime, Bleep };

// "elysium", "rezso", ... (the service's names).
std::string_view to_string(Sound sound);
Sound core_sound(api::Sound sound);
api::Sound api_sound(Sound sound);

// One optional sound per priority; absent: no sound chosen for that priority.
struct SoundSet {
  std::optional<Sound> very_low;
  std::optional<Sound> moderate;
  std::optional<Sound> normal;
  std::optional<Sound> high;
  std::optional<Sound> emergency;

  std::optional<Sound>& operator[](api::Priority p);
  const std::optional<Sound>& operator[](api::Priority p) const;
  bool operator==(const SoundSet&) const = default;
};

// Quiet hours as the core holds them. The utc offset is in minutes, positive east of UTC.
struct QuietHoursSettings {
  bool enabled = false;
  std::optional<std::string> start;  // "HH:MM"
  std::optional<std::string> end;    // "HH:MM"
  std::optional<std::int64_t> utc_offset;
  bool allow_emergency = false;
  bool operator==(const QuietHoursSettings&) const = default;
};

// The destination's settings as the service last returned them.
struct DeliverySettings {
  std::int64_t id = 0;
  bool confirmed = false;
  bool dnd = false;
  api::Priority min_priority = api::Priority::very_low;
  bool paused = false;
  QuietHoursSettings quiet_hours;
  SoundSet sounds;
  api::DestinationType type = api::DestinationType::unknown;

  bool operator==(const DeliverySettings&) const = default;

  // Every field copied; the sounds by name.
  static DeliverySettings from_destination(const api::Destination& destination);

};

// The quiet hours of a pending edit.
struct QuietHoursEdit {
  std::string start;
  std::string end;
  std::int64_t utc_offset = 0;
  bool enabled = false;
  bool allow_emergency = false;
  bool operator==(const QuietHoursEdit&) const = default;
};

// The user's pending edit, built by the settings dialog. Equal when every field is equal.
struct SettingsEdit {
  QuietHoursEdit quiet_hours;
  bool dnd = false;
  api::Priority min_priority = api::Priority::very_low;
  SoundSet sounds;
  bool operator==(const SettingsEdit&) const = default;
};

// The pending pause of the destination: absent, pause (true) or resume (false).
using PendingPause = std::optional<bool>;

enum class SaveOutcome : std::uint8_t { PauseRefused, DestinationLimit, Failed };
enum class SavePhase : std::uint8_t { Idle, Saving, Retrying };

// What the settings dialog shows about saving. The generation grows with every reported outcome.
struct SaveStatus {
  std::uint64_t generation = 0;
  std::optional<SaveOutcome> outcome = std::nullopt;
  SavePhase phase = SavePhase::Idle;
  bool operator==(const SaveStatus&) const = default;
};

// PauseNotClearable gives PauseRefused, DestinationLimitReached DestinationLimit, anything else Failed.
SaveOutcome save_outcome_for(const NimbetError& error);

// The service's sound set of the core's sounds, by name (the sounds of the settings-save body).
api::SoundSet api_sound_set(const SoundSet& sounds);
// The core's sound set of the service's sounds, by name.
SoundSet core_sound_set(const api::SoundSet& sounds);

}  // namespace nimbet
