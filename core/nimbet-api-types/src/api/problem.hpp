// Problem documents: the error bodies of the service API (read only).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/enums.hpp"

namespace nimbet::api {

// One refused parameter of a problem document.
struct InvalidParam {
  std::string name;
  std::string pointer;
  std::string reason;
  bool operator==(const InvalidParam&) const = default;
};

// The strict problem document: every member but invalid_params is required, and the code must be
// one of the known problem codes.
struct Problem {
  ProblemCode code = ProblemCode::server_error;
  std::string detail;
  std::string instance;
  std::vector<InvalidParam> invalid_params;  // defaulted: empty
  std::int64_t status = 0;
  std::string title;
  bool operator==(const Problem&) const = default;
};

// The lenient problem document, tried when the strict reading fails: any code text, no member
// required.
struct RawProblem {
  std::optional<std::string> code;
  std::optional<std::string> detail;
  std::vector<InvalidParam> invalid_params;  // defaulted: empty
  bool operator==(const RawProblem&) const = default;
};

}  // namespace nimbet::api
