// Destination records: the service's answer, the registration, settings-save and pause bodies, and
// the conversion of the settings body into the save body.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api/enums.hpp"
#include "api/validated.hpp"

namespace nimbet::api {

// One optional sound per priority; an absent member means no sound is set for that priority.
struct SoundSet {
  std::optional<Sound> emergency;
  std::optional<Sound> high;
  std::optional<Sound> moderate;
  std::optional<Sound> normal;
  std::optional<Sound> very_low;

  std::optional<Sound>& at(Priority p);
  const std::optional<Sound>& at(Priority p) const;
  bool operator==(const SoundSet&) const = default;
};

// The quiet hours of a settings body (the core's side of the conversion): on or off, emergency
// allowed, optional bounds as unvalidated texts, optional UTC offset in minutes.
struct SettingsQuietHours {
  bool enabled = false;
  bool allow_emergency = false;
  std::optional<std::string> start = std::nullopt;
  std::optional<std::string> end = std::nullopt;
  std::optional<std::int64_t> utc_offset = std::nullopt;
  bool operator==(const SettingsQuietHours&) const = default;
};

// The body that the core makes from a pending settings edit. The sounds are already in the
// service's terms: the core fills them from its own sounds by name (its `api_sound_set`).
struct SettingsBody {
  bool dnd = false;
  Priority min_priority = Priority::very_low;
  std::optional<SettingsQuietHours> quiet_hours = std::nullopt;
  std::optional<SoundSet> sounds = std::nullopt;
  bool operator==(const SettingsBody&) const = default;
};

// The service keeps quiet hours in force exactly when both bounds are present.
struct QuietHours {
  bool allow_emergency = false;  // defaulted
  bool enabled = false;          // defaulted
  std::optional<TimeOfDay> end;
  std::optional<TimeOfDay> start;
  std::optional<std::int64_t> utc_offset;  // minutes, positive east of UTC

  // Fails with "enabled quiet hours require both start and end" when on without both bounds, then
  // with the TimeOfDay error of the start, then of the end. Bounds of quiet hours that are off are
  // kept (validated).
  static std::expected<QuietHours, ConversionError> from_settings(const SettingsQuietHours& settings);
  bool operator==(const QuietHours&) const = default;
};

// Read: the service's answer to registration, settings save and pause. Every member is required.
struct Destination {
  bool confirmed = false;
  bool dnd = false;
  std::int64_t id = 0;
  Priority min_priority = Priority::very_low;
  bool paused = false;
  QuietHours quiet_hours;
  SoundSet sounds;
  DestinationType type = DestinationType::unknown;
  bool operator==(const Destination&) const = default;
};

// Written: body of the registration request.
struct RegisterDestinationInput {
  NonEmptyName device;
  std::optional<NonEmptyName> name = std::nullopt;
  DevicePlatform type = DevicePlatform::linux;
  std::optional<MacVariant> variant;
  bool operator==(const RegisterDestinationInput&) const = default;
};

// Written: body of the settings save.
struct UpdateDestinationInput {
  NonEmptyName device;
  bool dnd = false;
  Priority min_priority = Priority::very_low;
  std::optional<QuietHours> quiet_hours;
  std::optional<SoundSet> sounds;

  // Validates the device id (NonEmptyName), then converts the quiet hours when present
  // (QuietHours::from_settings); the first failure is returned.
  static std::expected<UpdateDestinationInput, ConversionError> build(SettingsBody body,
                                                                      std::string_view device);
  bool operator==(const UpdateDestinationInput&) const = default;
};

// Written: body of the pause request; true pauses, false resumes.
struct PauseDestinationInput {
  bool paused = false;
  bool operator==(const PauseDestinationInput&) const = default;
};

}  // namespace nimbet::api
