// Fuzz harness: the lenient problem-document reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "property.hpp"

// Hands the raw input to the shared record check, which aborts when two reads of it disagree.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  nimbet::fuzz::check_record_reader<nimbet::api::RawProblem>(body);
  return 0;
}
