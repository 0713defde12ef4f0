/*
 * Serialises request records by appending JSON to the caller's string. Each overload opens an
 * ObjectWriter on that string and hands it the members; no closing call appears, because the
 * braces come from the writer itself. The order of the calls is the order of the output, so a new
 * member must be placed by its name.
 */
#include "api/write.hpp"

namespace nimbet::api {

namespace {

template <WireEnum E>
void member(ObjectWriter& w, std::string_view name, E value) {
  w.raw_string(name, to_wire(value));
}

// Overload resolution picks this one for optional members; an empty one writes nothing, so callers
// need no test of their own.
template <WireEnum E>
void member(ObjectWriter& w, std::string_view name, const std::optional<E>& value) {
  if (value) w.raw_string(name, to_wire(*value));
}

}  // namespace

void write_json(std::string& out, const QuietHours& r) {
  ObjectWriter w(out);
  w.boolean("allow_emergency", r.allow_emergency);
  w.boolean("enabled", r.enabled);
  if (r.end) w.string("end", r.end->str());
  if (r.start) w.string("start", r.start->str());
  if (r.utc_offset) w.integer("utc_offset", *r.utc_offset);
}

void write_json(std::string& out, const SoundSet& r) {
  ObjectWriter w(out);
  member(w, "emergency", r.emergency);
  member(w, "high", r.high);
  member(w, "moderate", r.moderate);
  member(w, "normal", r.normal);
  member(w, "very_low", r.very_low);
}

void write_json(std::string& out, const RegisterDestinationInput& r) {
  ObjectWriter w(out);
  w.string("device", r.device.str());
  if (r.name) w.string("name", r.name->str());
  member(w, "type", r.type);
  member(w, "variant", r.variant);
}

void write_json(std::string& out, const UpdateDestinationInput& r) {
  ObjectWriter w(out);
  w.string("device", r.device.str());
  w.boolean("dnd", r.dnd);
  member(w, "min_priority", r.min_priority);
  // key returns the string that the nested record is appended to. An engaged but empty SoundSet
  // still writes "sounds":{}, unlike an absent one.
  if (r.quiet_hours) write_json(w.key("quiet_hours"), *r.quiet_hours);
  if (r.sounds) write_json(w.key("sounds"), *r.sounds);
}

void write_json(std::string& out, const PauseDestinationInput& r) {
  ObjectWriter w(out);
  w.boolean("paused", r.paused);
}

void write_json(std::string& out, const DeviceAuthorizeInput& r) {
  ObjectWriter w(out);
  if (r.label) w.string("label", r.label->str());
}

void write_json(std::string& out, const DeviceTokenInput& r) {
  ObjectWriter w(out);
  w.string("device_code", r.device_code);
  // A constant rather than a member of the record, so callers can't vary it.
  w.string("grant_type", kDeviceCodeGrantType);
}

void write_json(std::string& out, const SignOutInput& r) {
  ObjectWriter w(out);
  // Unlike the other records' device, this is a plain string that no from_str has checked.
  if (r.device) w.string("device", *r.device);
}

void write_json(std::string& out, const WebHandoffInput& r) {
  ObjectWriter w(out);
  if (r.return_to) w.string("return_to", r.return_to->str());
}

}  // namespace nimbet::api
