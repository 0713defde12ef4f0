// Fuzz harness: the notification reader and the answers of the bulk history actions.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "property.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  nimbet::fuzz::check_record_reader<nimbet::api::Notification>(body);
  nimbet::fuzz::check_record_reader<nimbet::api::MarkReadResult>(body);
  nimbet::fuzz::check_record_reader<nimbet::api::DeleteAllResult>(body);
  return 0;
}
