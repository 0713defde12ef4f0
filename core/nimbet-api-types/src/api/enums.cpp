/*
 * Splits an application kind into the platform and mac variant of a registration, and words the
 * error for a text that matches no wire text.
 */
#include "api/enums.hpp"

namespace nimbet::api {

DevicePlatform device_platform(AppType t) {
  switch (t) {
    case AppType::ios: return DevicePlatform::ios;
    // Both mac kinds give the same platform; only mac_variant keeps them apart, so a registration
    // needs both results.
    case AppType::mac_app_store:
    case AppType::mac_developer_id: return DevicePlatform::mac;
    case AppType::android: return DevicePlatform::android;
    case AppType::linux: return DevicePlatform::linux;
    case AppType::windows: return DevicePlatform::windows;
  }
  // Reached only by a value outside the enumerators.
  return DevicePlatform::linux;
}

std::optional<MacVariant> mac_variant(AppType t) {
  switch (t) {
    case AppType::mac_app_store: return MacVariant::app_store;
    case AppType::mac_developer_id: return MacVariant::developer_id;
    default: return std::nullopt;
  }
}

std::string unknown_variant_message(std::string_view text, std::span<const std::string_view> wire_texts) {
  std::string out = "unknown variant `";
  out += text;
  out += "`, expected ";
  auto quoted = [&out](std::string_view w) {
    out += '`';
    out += w;
    out += '`';
  };
  if (wire_texts.size() == 1) {
    quoted(wire_texts[0]);
  } else if (wire_texts.size() == 2) {
    quoted(wire_texts[0]);
    out += " or ";
    quoted(wire_texts[1]);
  } else {
    // Three or more texts come here, and so does an empty list, which leaves nothing after "one of
    // ".
    out += "one of ";
    for (std::size_t i = 0; i < wire_texts.size(); ++i) {
      if (i > 0) out += ", ";
      quoted(wire_texts[i]);
    }
  }
  return out;
}

}  // namespace nimbet::api
