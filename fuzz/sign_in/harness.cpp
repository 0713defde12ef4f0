// Fuzz harness: the readers of the sign-in and hand-off answers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "property.hpp"

// Feeds the same bytes to four JSON answer readers in turn; check_record_reader does the judging,
// so a refused body is no failure here and the function returns 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  nimbet::fuzz::check_record_reader<nimbet::api::DeviceAuthorizeOutput>(body);
  nimbet::fuzz::check_record_reader<nimbet::api::DeviceTokenOutput>(body);
  nimbet::fuzz::check_record_reader<nimbet::api::SessionStatus>(body);
  nimbet::fuzz::check_record_reader<nimbet::api::WebHandoffOutput>(body);
  return 0;
}
