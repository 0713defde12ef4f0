// What a change of the start-up switches asks the desktop and what it then stores and says, without
// widgets: the stored value is what the desktop granted, never merely what was switched.
#pragma once

#include <cstdint>
#include <optional>

namespace nimbet::ui::preferences {

enum class ResidencyToggle : std::uint8_t { RunInBackground, StartAtLogin };
enum class ResidencyOutcome : std::uint8_t { None, Declined, Unavailable };

// The pair asked of the Background portal.
struct ResidencyRequest {
  bool autostart = false;
  bool background = false;
  bool operator==(const ResidencyRequest&) const = default;
};

// What the desktop granted.
struct ResidencyGrant {
  bool background = false;
  bool autostart = false;
};

struct ResidencyDecision {
  bool value = false;  // what is stored
  ResidencyOutcome outcome = ResidencyOutcome::None;
  bool operator==(const ResidencyDecision&) const = default;
};

// The changed switch's new state with the other switch's stored value; none when nothing needs to
// be asked (background switched off while autostart is off).
std::optional<ResidencyRequest> residency_request(ResidencyToggle which, bool wanted, bool other_stored);

// The stored value and outcome after the desktop's answer (none: the request failed). Switching the
// background off stores off whatever the answer, or without one when nothing was asked.
ResidencyDecision decide_residency(ResidencyToggle which, bool wanted,
                                   const std::optional<ResidencyGrant>& answer);

// The toast of a declined or unavailable change; null for none.
const char* residency_toast_key(ResidencyToggle which, ResidencyOutcome outcome);

}  // namespace nimbet::ui::preferences
