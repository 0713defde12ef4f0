// Problem documents as the service sends them, for scripted error answers.
#pragma once

#include <format>
#include <string>
#include <string_view>

namespace nimbet::testing {

// A complete problem document with the code, detail and status.
inline std::string problem_json(std::string_view code, std::string_view detail = "d", int status = 400,
                                std::string_view instance = "/i") {
  return std::format(R"({{"code":"{}","detail":"{}","instance":"{}","status":{},"title":"t"}})", code, detail,
                     instance, status);
}

}  // namespace nimbet::testing
