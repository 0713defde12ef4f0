/*
 * Looks up the sound of a priority and turns an unvalidated settings body into the validated save
 * body. UpdateDestinationInput::build checks the device first, then passes quiet hours through
 * QuietHours::from_settings, which parses each bound as a TimeOfDay. The first error ends the
 * conversion and is handed up unchanged.
 */
#include "api/destination.hpp"

namespace nimbet::api {

std::optional<Sound>& SoundSet::at(Priority p) {
  switch (p) {
    case Priority::very_low: return very_low;
    case Priority::moderate: return moderate;
    case Priority::normal: return normal;
    case Priority::high: return high;
    case Priority::emergency: return emergency;
  }
  // Reached only by a value outside the enumerators; a reference must be returned, so the normal
  // slot stands in.
  return normal;
}

// The cast only shares the switch: the other overload picks a member, writes nothing, and the
// result is const again.
const std::optional<Sound>& SoundSet::at(Priority p) const { return const_cast<SoundSet*>(this)->at(p); }

std::expected<QuietHours, ConversionError> QuietHours::from_settings(const SettingsQuietHours& settings) {
  if (settings.enabled && (!settings.start || !settings.end)) {
    return std::unexpected(ConversionError{"enabled quiet hours require both start and end"});
  }
  QuietHours out;
  if (settings.start) {
    auto start = TimeOfDay::from_str(*settings.start);
    if (!start) return std::unexpected(std::move(start.error()));
    out.start = std::move(*start);
  }
  if (settings.end) {
    auto end = TimeOfDay::from_str(*settings.end);
    if (!end) return std::unexpected(std::move(end.error()));
    out.end = std::move(*end);
  }
  out.enabled = settings.enabled;
  out.allow_emergency = settings.allow_emergency;
  out.utc_offset = settings.utc_offset;
  return out;
}

std::expected<UpdateDestinationInput, ConversionError> UpdateDestinationInput::build(SettingsBody body,
                                                                                     std::string_view device) {
  auto name = NonEmptyName::from_str(device);
  if (!name) return std::unexpected(std::move(name.error()));
  std::optional<QuietHours> quiet_hours;
  // Absent quiet hours stay absent in the save body, whereas present but disabled ones are sent
  // with enabled false.
  if (body.quiet_hours) {
    auto converted = QuietHours::from_settings(*body.quiet_hours);
    if (!converted) return std::unexpected(std::move(converted.error()));
    quiet_hours = std::move(*converted);
  }
  return UpdateDestinationInput{
      .device = std::move(*name),
      .dnd = body.dnd,
      .min_priority = body.min_priority,
      .quiet_hours = std::move(quiet_hours),
      .sounds = std::move(body.sounds),
  };
}

}  // namespace nimbet::api
