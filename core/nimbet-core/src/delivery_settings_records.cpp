/*
 * Converts delivery settings between the service's `api` records and the core's own, and turns an
 * error into the outcome shown after a failed save. Single sounds are translated by a switch over
 * names; the two set conversions walk one shared list of priorities and apply that switch to each
 * sound present. `from_destination` builds on the set conversion to make a whole settings record.
 * Nothing here keeps state, so the functions can be called in any order.
 */
#include "delivery_settings_records.hpp"

#include "error.hpp"

namespace nimbet {

std::string_view to_string(Sound sound) {
  switch (sound) {
    case Sound::Elysium: return "elysium";
    case Sound::Rezso: return "rezso";
    case Sound::Vibrate: return "vibrate";
    case Sound::None: return "none";
    case Sound::Bidi: return "bidi";
    case Sound::Beep: return "beep";
    case Sound::Chime: return "chime";
    case Sound::Bleep: return "bleep";
  }
  return "none";
}

// A cast would swap sounds: by ordinal the service's bleep would land on the core's Chime and its
// chime on Bleep.
Sound core_sound(api::Sound sound) {
  switch (sound) {
    case api::Sound::elysium: return Sound::Elysium;
    case api::Sound::rezso: return Sound::Rezso;
    case api::Sound::vibrate: return Sound::Vibrate;
    case api::Sound::none: return Sound::None;
    case api::Sound::bidi: return Sound::Bidi;
    case api::Sound::beep: return Sound::Beep;
    case api::Sound::bleep: return Sound::Bleep;
    case api::Sound::chime: return Sound::Chime;
  }
  return Sound::None;
}

api::Sound api_sound(Sound sound) {
  switch (sound) {
    case Sound::Elysium: return api::Sound::elysium;
    case Sound::Rezso: return api::Sound::rezso;
    case Sound::Vibrate: return api::Sound::vibrate;
    case Sound::None: return api::Sound::none;
    case Sound::Bidi: return api::Sound::bidi;
    case Sound::Beep: return api::Sound::beep;
    case Sound::Chime: return api::Sound::chime;
    case Sound::Bleep: return api::Sound::bleep;
  }
  return api::Sound::none;
}

// Returns a reference into this set, so assigning through it sets the field. A value outside the
// enumerators falls back to `normal`, which keeps the reference valid.
std::optional<Sound>& SoundSet::operator[](api::Priority p) {
  switch (p) {
    case api::Priority::very_low: return very_low;
    case api::Priority::moderate: return moderate;
    case api::Priority::normal: return normal;
    case api::Priority::high: return high;
    case api::Priority::emergency: return emergency;
  }
  return normal;
}

const std::optional<Sound>& SoundSet::operator[](api::Priority p) const {
  // Casting const away is sound because the non-const overload only picks a member and writes
  // nothing; the result is const again for the caller.
  return const_cast<SoundSet&>(*this)[p];
}

SaveOutcome save_outcome_for(const NimbetError& error) {
  switch (error.kind) {
    case NimbetError::Kind::PauseNotClearable: return SaveOutcome::PauseRefused;
    case NimbetError::Kind::DestinationLimitReached: return SaveOutcome::DestinationLimit;
    default: return SaveOutcome::Failed;
  }
}

namespace {
using api::Priority;
// Both set conversions loop over this list, so a priority left out here would lose its sound in
// both directions without an error.
constexpr Priority all_priorities[] = {Priority::very_low, Priority::moderate, Priority::normal,
                                       Priority::high, Priority::emergency};
}  // namespace

api::SoundSet api_sound_set(const SoundSet& sounds) {
  api::SoundSet out;
  for (api::Priority p : all_priorities) {
    // Absent and `Sound::None` differ: an absent sound is skipped, while a chosen None is passed
    // on as `none`.
    if (const std::optional<Sound>& s = sounds[p]) out.at(p) = api_sound(*s);
  }
  return out;
}

SoundSet core_sound_set(const api::SoundSet& sounds) {
  SoundSet out;
  for (api::Priority p : all_priorities) {
    if (const std::optional<api::Sound>& s = sounds.at(p)) out[p] = core_sound(*s);
  }
  return out;
}

DeliverySettings DeliverySettings::from_destination(const api::Destination& d) {
  DeliverySettings out;
  out.id = d.id;
  out.confirmed = d.confirmed;
  out.dnd = d.dnd;
  out.min_priority = d.min_priority;
  out.paused = d.paused;
  out.quiet_hours.enabled = d.quiet_hours.enabled;
  // `str()` is called only on a time that is present; a missing bound stays absent even when quiet
  // hours are enabled.
  if (d.quiet_hours.start) out.quiet_hours.start = d.quiet_hours.start->str();
  if (d.quiet_hours.end) out.quiet_hours.end = d.quiet_hours.end->str();
  out.quiet_hours.utc_offset = d.quiet_hours.utc_offset;
  out.quiet_hours.allow_emergency = d.quiet_hours.allow_emergency;
  out.sounds = core_sound_set(d.sounds);
  out.type = d.type;
  return out;
}

}  // namespace nimbet
