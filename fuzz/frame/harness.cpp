// Fuzz harness: the channel frame decoder, with the encoder as its inverse.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "channel.hpp"
#include "property.hpp"

using nimbet::fuzz::require;

namespace {

bool utf8(std::string_view s) { return simdjson::validate_utf8(s.data(), s.size()); }

// Encoding a frame and decoding the text gives the same frame back.
void round_trip(const nimbet::PhoenixMessage& m, std::uint64_t ref) {
  const std::string text = nimbet::encode_frame(m.join_ref, ref, m.topic, m.event, m.payload);
  auto decoded = nimbet::decode_frame(text);
  require(decoded.has_value(), "an encoded frame decodes", text);
  require(decoded->join_ref == m.join_ref && decoded->ref == ref && decoded->topic == m.topic &&
              decoded->event == m.event && decoded->payload == m.payload,
          "an encoded frame decodes to itself", text);
}

std::uint64_t read_u64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The input as a received frame.
  if (auto m = nimbet::decode_frame(text)) {
    auto parsed = nimbet::api::parse_json_value(text, nimbet::frame_max_depth);
    require(parsed && parsed->if_array() && parsed->if_array()->size() == 5,
            "a frame is a five-element array", text);
    if (m->ref) round_trip(*m, *m->ref);
  }
  // The input as the parts of a frame to send: two refs, then topic, event and payload text
  // separated by NUL bytes.
  if (size < 17) return 0;
  nimbet::PhoenixMessage m;
  if (data[16] & 1) m.join_ref = read_u64(data);
  const std::uint64_t ref = read_u64(data + 8);
  std::string_view rest = text.substr(17);
  auto cut = [&rest]() {
    const auto nul = rest.find('\0');
    std::string_view part = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    return part;
  };
  m.topic = cut();
  m.event = cut();
  // The frame is level 1 of its nesting, so the payload may take all levels but one.
  auto payload = nimbet::api::parse_json_value(rest, nimbet::frame_max_depth - 1);
  if (!payload || !utf8(m.topic) || !utf8(m.event)) return 0;
  m.payload = std::move(*payload);
  round_trip(m, ref);
  return 0;
}
