// Whether desktop alerts can be posted, as the last check for the application's desktop entry found.
// The application keeps it (app/alerts.hpp); the window reads it for the alert banner and the about
// dialog.
#pragma once

#include <cstdint>

namespace nimbet::ports {

// Not checked yet, an entry found (alerting on), or none (alerting off).
enum class AlertingState : std::uint8_t { Unknown, EntryPresent, EntryAbsent };

}  // namespace nimbet::ports
