// Writing request records as compact JSON: members in declaration (alphabetical) order, absent
// optional members left out (never null), so a record with nothing to write is "{}".
#pragma once

#include <string>

#include "api/auth.hpp"
#include "api/destination.hpp"
#include "api/json_writer.hpp"

namespace nimbet::api {

void write_json(std::string& out, const QuietHours& r);
void write_json(std::string& out, const SoundSet& r);
void write_json(std::string& out, const RegisterDestinationInput& r);
void write_json(std::string& out, const UpdateDestinationInput& r);
void write_json(std::string& out, const PauseDestinationInput& r);
void write_json(std::string& out, const DeviceAuthorizeInput& r);
void write_json(std::string& out, const DeviceTokenInput& r);
void write_json(std::string& out, const SignOutInput& r);
void write_json(std::string& out, const WebHandoffInput& r);

// An enumeration value: the JSON string of its wire text.
template <WireEnum E>
void write_json(std::string& out, E value) {
  out += '"';
  out += to_wire(value);
  out += '"';
}

// The whole JSON text of a record or enumeration value.
template <class T>
  requires requires(std::string& out, const T& v) { write_json(out, v); }
std::string to_json(const T& value) {
  std::string out;
  write_json(out, value);
  return out;
}

}  // namespace nimbet::api
