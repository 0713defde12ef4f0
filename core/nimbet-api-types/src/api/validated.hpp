// Validated texts carried by request records. Each is made only through its from_str, which copies
// the text unchanged when it passes; lengths count code points, not bytes.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace nimbet::api {

// The failure of a validating conversion: one fixed message.
struct ConversionError {
  std::string message;
  bool operator==(const ConversionError&) const = default;
};

std::string to_string(const ConversionError& e);

// Number of Unicode code points of a UTF-8 text (one pass; continuation bytes are not counted).
std::size_t count_code_points(std::string_view text);

// At most 100 characters: the label of a device-code sign-in request.
class ShortText {
 public:
  static std::expected<ShortText, ConversionError> from_str(std::string_view text);
  const std::string& str() const { return text_; }
  bool operator==(const ShortText&) const = default;

 private:
  explicit ShortText(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// 1 to 255 characters: a device id.
class NonEmptyName {
 public:
  static std::expected<NonEmptyName, ConversionError> from_str(std::string_view text);
  const std::string& str() const { return text_; }
  bool operator==(const NonEmptyName&) const = default;

 private:
  explicit NonEmptyName(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// "HH:MM" from 00:00 to 23:59: a quiet-hours bound.
class TimeOfDay {
 public:
  static std::expected<TimeOfDay, ConversionError> from_str(std::string_view text);
  const std::string& str() const { return text_; }
  bool operator==(const TimeOfDay&) const = default;

 private:
  explicit TimeOfDay(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// At most 2048 characters beginning with "/": the return path of a web hand-off.
class WebPath {
 public:
  static std::expected<WebPath, ConversionError> from_str(std::string_view text);
  const std::string& str() const { return text_; }
  bool operator==(const WebPath&) const = default;

 private:
  explicit WebPath(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace nimbet::api
