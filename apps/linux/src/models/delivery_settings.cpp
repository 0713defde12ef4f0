// The delivery-settings draft: loading, committing complete edits, and reading the save progress.
#include "models/delivery_settings.hpp"

#include <glib.h>

#include <charconv>
#include <limits>

namespace nimbet::models {
namespace {

// Keeps the dialog's draft in step with the core through the hooks. Values come in through `load`;
// a setter that changes one calls `commit`, which sends the whole draft. `loading_` keeps the
// setters used by `load` from sending the server's values straight back. `on_save_status` turns
// the save's progress into alerts and tells the dialog what to do with its timer, whose end comes
// back through `on_retry_timer`.
constexpr api::Priority kPriorities[] = {api::Priority::very_low, api::Priority::moderate,
                                         api::Priority::normal, api::Priority::high,
                                         api::Priority::emergency};

// The index is the position in `kPriorities`, so moderate gives 1; a value not in the table gives
// 0.
std::uint8_t priority_index(api::Priority p) {
  for (std::uint8_t i = 0; i < 5; ++i) {
    if (kPriorities[i] == p) return i;
  }
  return 0;
}

std::optional<std::uint32_t> unsigned_decimal(std::string_view s) {
  // from_chars takes no plus sign, so one is removed here; "++7" then fails the digit check.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Digits that do not fit end here: "4294967296" is out of range for 32 bits.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_time_of_day(std::string_view text) {
  // The cut is at the first colon, so "7:05:10" leaves "05:10" as the minute, which is refused.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto hour = unsigned_decimal(text.substr(0, colon));
  const auto minute = unsigned_decimal(text.substr(colon + 1));
  if (!hour || !minute || *hour >= 24 || *minute >= 60) return std::nullopt;
  return std::pair{*hour, *minute};
}

std::int64_t local_utc_offset_minutes() {
  GDateTime* now = g_date_time_new_now_local();
  if (!now) return 0;
  const GTimeSpan offset = g_date_time_get_utc_offset(now);
  g_date_time_unref(now);
  // The span is in microseconds. UTC+5:30 gives 330, and zones west of UTC give negative values.
  return offset / G_TIME_SPAN_MINUTE;
}

DeliverySettingsDraft::DeliverySettingsDraft(SettingsHooks hooks) : hooks_(std::move(hooks)) {}

void DeliverySettingsDraft::load(const DeliverySettings& settings) {
  // Must be set before the first setter runs and cleared after the last, or a half-loaded draft
  // would be sent as an edit.
  loading_ = true;
  paused = settings.paused;
  set_dnd(settings.dnd);
  set_min_priority(priority_index(settings.min_priority));
  set_allow_emergency(settings.quiet_hours.allow_emergency);
  set_quiet_enabled(settings.quiet_hours.enabled);
  const auto& q = settings.quiet_hours;
  // A missing or unreadable time takes the default, so "25:00" becomes "22:00".
  values_.start = q.start && parse_time_of_day(*q.start) ? *q.start : "22:00";
  values_.end = q.end && parse_time_of_day(*q.end) ? *q.end : "07:00";
  // No setter changes the sounds; they are kept so that `commit` can send them back as they came.
  sounds_ = settings.sounds;
  loading_ = false;
}

void DeliverySettingsDraft::refresh() {
  auto settings = hooks_.read_settings();
  if (!settings) {
    editable = false;
    return;
  }
  editable = true;
  // While a save runs, the draft may hold edits that the core's settings lack, and loading would
  // undo them on screen.
  if (hooks_.read_save_status().phase == SavePhase::Idle) load(*settings);
}

RetryTimerAction DeliverySettingsDraft::on_save_status() {
  const SaveStatus status = hooks_.read_save_status();
  // The same outcome can be read several times; the generation lets each one raise its alert once.
  if (status.outcome && status.generation != last_generation_) {
    last_generation_ = status.generation;
    // The cast goes by number, so the outcome's values must match the order of `PendingAlert`.
    pending_alert = static_cast<PendingAlert>(*status.outcome);
  }
  if (status.phase == SavePhase::Retrying) {
    // Arms once per run of retries: repeated reports keep the running timer, and an alert not yet
    // shown holds back a new one.
    if (!retry_armed_ && pending_alert == PendingAlert::None) {
      retry_armed_ = true;
      return RetryTimerAction::Arm;
    }
    return RetryTimerAction::Keep;
  }
  const bool was_armed = std::exchange(retry_armed_, false);
  if (status.phase == SavePhase::Idle) {
    resume_pending = false;
    // Idle without an outcome leaves nothing to report, so an older alert is dropped.
    if (!status.outcome) pending_alert = PendingAlert::None;
    if (auto settings = hooks_.read_settings()) load(*settings);
  }
  return was_armed ? RetryTimerAction::Cancel : RetryTimerAction::Keep;
}

DraftValues DeliverySettingsDraft::snapshot() const { return values_; }

void DeliverySettingsDraft::set_start(std::string text) {
  if (text == values_.start) return;
  values_.start = std::move(text);
  commit();
}

void DeliverySettingsDraft::set_end(std::string text) {
  if (text == values_.end) return;
  values_.end = std::move(text);
  commit();
}

void DeliverySettingsDraft::set_dnd(bool on) {
  if (on == values_.dnd) return;
  values_.dnd = on;
  commit();
}

void DeliverySettingsDraft::set_quiet_enabled(bool on) {
  if (on == values_.quiet_enabled) return;
  values_.quiet_enabled = on;
  commit();
}

void DeliverySettingsDraft::set_allow_emergency(bool on) {
  if (on == values_.allow_emergency) return;
  values_.allow_emergency = on;
  commit();
}

void DeliverySettingsDraft::set_min_priority(std::uint8_t index) {
  // `commit` uses the index on the five entries of `kPriorities`, so anything above 4 must stop
  // here.
  if (index > 4 || index == values_.min_priority) return;
  values_.min_priority = index;
  commit();
}

void DeliverySettingsDraft::commit() {
  if (loading_) return;
  SettingsEdit edit;
  edit.quiet_hours = QuietHoursEdit{.start = values_.start,
                                    .end = values_.end,
                                    .utc_offset = hooks_.utc_offset_minutes(),
                                    .enabled = values_.quiet_enabled,
                                    .allow_emergency = values_.allow_emergency};
  edit.dnd = values_.dnd;
  edit.min_priority = kPriorities[values_.min_priority];
  edit.sounds = sounds_;
  hooks_.submit_edit(std::move(edit));
}

void DeliverySettingsDraft::request_resume() {
  // The flag stays set until a status report finds the save idle, so repeated requests in between
  // send nothing.
  if (!editable || resume_pending) return;
  resume_pending = true;
  hooks_.request_pause(false);
}

void DeliverySettingsDraft::on_retry_timer() {
  // The timer has fired, so a later status report must not ask to cancel it.
  retry_armed_ = false;
  // The save may have finished since the timer was armed, so the phase is read afresh.
  if (hooks_.read_save_status().phase == SavePhase::Retrying && pending_alert == PendingAlert::None) {
    pending_alert = resume_pending ? PendingAlert::ResumeFailed : PendingAlert::SaveFailed;
  }
}

}  // namespace nimbet::models
