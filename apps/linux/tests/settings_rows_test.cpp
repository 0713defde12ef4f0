// The preferences dialog's logic without widgets: the 12-hour mapping of the time rows, the
// start-up switches' request and outcome table, and the web links' states.
#include <gtest/gtest.h>

#include <format>

#include "models/web_links.hpp"
#include "ui/preferences_dialog/startup_outcome.hpp"
#include "ui/preferences_dialog/time_rows.hpp"

namespace nimbet::ui::preferences {
namespace {

// On the 12-hour clock, hours 0 and 12 both show as 12 and only the meridiem tells them apart; 22
// shows as 10 with Post. The 24-hour clock keeps the hour and carries Meridiem::None, which later
// tells read_time() to convert nothing.
TEST(TimeRows, StoredTimesShowOnTheUsersClock) {
  struct Case {
    std::uint32_t hour, minute;
    bool twelve;
    ShownTime shown;
  };
  const Case cases[] = {
      {22, 0, true, {10, 0, Meridiem::Post}},  {0, 30, true, {12, 30, Meridiem::Ante}},
      {12, 5, true, {12, 5, Meridiem::Post}},  {23, 59, true, {11, 59, Meridiem::Post}},
      {11, 59, true, {11, 59, Meridiem::Ante}}, {7, 0, false, {7, 0, Meridiem::None}},
      {0, 0, false, {0, 0, Meridiem::None}},   {23, 5, false, {23, 5, Meridiem::None}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown_time(c.hour, c.minute, c.twelve), c.shown) << c.hour << ":" << c.minute << " " << c.twelve;
  }
}

// The inverse of shown_time(): Post adds 12 except at 12, and 12 with Ante becomes 00. Fractions
// are cut off, not rounded, so 7.9 and 5.2 read as 07:05. The text is always padded to two digits.
TEST(TimeRows, EnteredValuesReadBackAsStoredText) {
  struct Case {
    double hour, minute;
    Meridiem meridiem;
    const char* text;
  };
  const Case cases[] = {
      {10, 0, Meridiem::Ante, "10:00"}, {10, 0, Meridiem::Post, "22:00"}, {12, 0, Meridiem::Ante, "00:00"},
      {12, 30, Meridiem::Post, "12:30"}, {7, 5, Meridiem::None, "07:05"}, {23, 59, Meridiem::None, "23:59"},
      {7.9, 5.2, Meridiem::None, "07:05"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_time(c.hour, c.minute, c.meridiem), c.text) << c.text;
  // Every stored time survives showing and reading back on both clocks.
  for (std::uint32_t h = 0; h < 24; ++h) {
    for (bool twelve : {true, false}) {
      ShownTime s = shown_time(h, 45, twelve);
      EXPECT_EQ(read_time(s.hour, s.minute, s.meridiem), std::format("{:02}:45", h));
    }
  }
}

// An index that names neither toggle gives None, and so does every index on the 24-hour clock,
// where the second argument is false.
TEST(TimeRows, ToggleIndexAndSpinText) {
  EXPECT_EQ(meridiem_of_index(0, true), Meridiem::Ante);
  EXPECT_EQ(meridiem_of_index(1, true), Meridiem::Post);
  EXPECT_EQ(meridiem_of_index(0xffffffffu, true), Meridiem::None);
  EXPECT_EQ(meridiem_of_index(1, false), Meridiem::None);
  EXPECT_EQ(two_digits(7), "07");
  EXPECT_EQ(two_digits(0), "00");
  EXPECT_EQ(two_digits(23), "23");
}

// The arguments are the switch, its new value and the other switch's value; the request holds
// autostart first, then background. Both flags travel together, so the untouched switch is sent
// along unchanged. Turning background off with autostart off asks nothing, but turning autostart
// off still sends {false, false}, because the removal itself has to be requested.
TEST(StartupSwitches, RequestPairs) {
  using T = ResidencyToggle;
  EXPECT_EQ(residency_request(T::RunInBackground, true, false), (ResidencyRequest{false, true}));
  EXPECT_EQ(residency_request(T::RunInBackground, false, true), (ResidencyRequest{true, false}));
  EXPECT_EQ(residency_request(T::RunInBackground, false, false), std::nullopt);
  EXPECT_EQ(residency_request(T::StartAtLogin, true, false), (ResidencyRequest{true, false}));
  EXPECT_EQ(residency_request(T::StartAtLogin, false, true), (ResidencyRequest{false, true}));
  EXPECT_EQ(residency_request(T::StartAtLogin, false, false), (ResidencyRequest{false, false}));
}

// A grant lists background first and autostart second, the reverse of a request. Each switch looks
// only at its own flag: {false, true} declines background but grants autostart. No answer leaves
// autostart at its previous value, so a failed removal is stored as on, while background turned
// off is stored as off regardless.
TEST(StartupSwitches, StoredValueIsWhatTheDesktopGranted) {
  using T = ResidencyToggle;
  using O = ResidencyOutcome;
  struct Case {
    T which;
    bool wanted;
    std::optional<ResidencyGrant> answer;
    ResidencyDecision decision;
    const char* toast;
  };
  const Case cases[] = {
      {T::RunInBackground, true, ResidencyGrant{true, false}, {true, O::None}, nullptr},
      {T::RunInBackground, true, ResidencyGrant{false, false}, {false, O::Declined},
       "settings_background_declined"},
      {T::RunInBackground, true, std::nullopt, {false, O::Unavailable}, "settings_background_unavailable"},
      // Off is stored whatever the desktop says, or when it was not asked.
      {T::RunInBackground, false, ResidencyGrant{true, true}, {false, O::None}, nullptr},
      {T::RunInBackground, false, std::nullopt, {false, O::None}, nullptr},
      {T::StartAtLogin, true, ResidencyGrant{false, true}, {true, O::None}, nullptr},
      {T::StartAtLogin, true, std::nullopt, {false, O::Unavailable}, "settings_autostart_unavailable"},
      // A refused removal reports autostart unchanged: it stays on.
      {T::StartAtLogin, false, ResidencyGrant{false, true}, {true, O::Declined}, "settings_autostart_declined"},
      {T::StartAtLogin, false, std::nullopt, {true, O::Unavailable}, "settings_autostart_unavailable"},
  };
  for (const auto& c : cases) {
    auto d = decide_residency(c.which, c.wanted, c.answer);
    EXPECT_EQ(d, c.decision) << static_cast<int>(c.which) << " " << c.wanted;
    const char* toast = residency_toast_key(c.which, d.outcome);
    // EXPECT_STREQ treats two null pointers as equal and null as different from any string, so the
    // rows with nullptr check that no toast is shown.
    EXPECT_STREQ(toast, c.toast);
  }
}

// A page without an entry reads as idle. mark_opening() returns false only while that same page is
// opening, which is what stops a second hand-off. The flag given to finish() means failure: true
// leaves the page Failed, false returns it to Idle.
TEST(WebLinks, OneHandOffPerPageAtATime) {
  using models::WebLinkState;
  models::WebLinks links;
  EXPECT_EQ(links.state(WebSettingsTarget::Sources), WebLinkState::Idle);
  EXPECT_TRUE(links.mark_opening(WebSettingsTarget::Sources));
  EXPECT_FALSE(links.mark_opening(WebSettingsTarget::Sources));
  EXPECT_TRUE(links.mark_opening(WebSettingsTarget::Account));  // another page may open meanwhile
  links.finish(WebSettingsTarget::Sources, true);
  EXPECT_EQ(links.state(WebSettingsTarget::Sources), WebLinkState::Failed);
  EXPECT_EQ(links.state(WebSettingsTarget::Account), WebLinkState::Opening);
  EXPECT_TRUE(links.mark_opening(WebSettingsTarget::Sources));  // a failed page opens again
  links.finish(WebSettingsTarget::Sources, false);
  EXPECT_EQ(links.state(WebSettingsTarget::Sources), WebLinkState::Idle);
  links.finish(WebSettingsTarget::Destinations, true);  // never opened: an entry is added
  EXPECT_EQ(links.state(WebSettingsTarget::Destinations), WebLinkState::Failed);
}

}  // namespace
}  // namespace nimbet::ui::preferences
