// Turning the service's answers into records or errors: 2xx bodies are read as the endpoint's
// record, other statuses as problem documents mapped onto the core's error kinds.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api/read.hpp"
#include "error.hpp"
#include "transport.hpp"

namespace nimbet {

inline bool is_success_status(std::uint16_t status) { return status >= 200 && status <= 299; }

// The delay-seconds hint of the first "retry-after" header (name compared without regard to ASCII
// case); later headers of that name are not looked at. Absent when that header's value, trimmed of
// Unicode white space, is not one or more digits with an optional leading "+" fitting 64 bits.
std::optional<std::uint64_t> retry_after_hint(const HeaderList& headers);

// The error that a refusing answer stands for, whatever its status: a strict problem document,
// else a lenient one with a code, else SerializationFailure "status {} with undecodable problem
// body: {}" with the strict reader's error.
NimbetError decode_problem(const HttpResponse& response);

// decode_problem, and whether the body was a strict problem document.
struct ProblemReading {
  NimbetError error;
  bool strict = false;
};
ProblemReading read_problem(const HttpResponse& response);

// Any 2xx status is success and the body is not read; other statuses go to decode_problem.
NimbetResult<> expect_success(const HttpResponse& response);

// A 2xx body read whole as the endpoint's record; a reading error becomes SerializationFailure
// "could not decode success body: {}". Other statuses go to decode_problem.
template <api::ReadableRecord T>
NimbetResult<T> decode_success(const HttpResponse& response) {
  if (!is_success_status(response.status)) return std::unexpected(decode_problem(response));
  auto record = api::read_json<T>(response.body);
  if (!record) {
    return std::unexpected(NimbetError::serialization_failure("could not decode success body: " +
                                                              std::move(record.error().message)));
  }
  return std::move(*record);
}

}  // namespace nimbet
