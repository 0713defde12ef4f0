// The user's 12-hour or 24-hour preference: read once from the Settings portal, the GNOME interface
// schema or the locale (the first that answers), then watched on that source.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace nimbet::seams {

enum class ClockFormat { TwelveHour, TwentyFourHour };

namespace clock_format {

// "12h" or "24h"; anything else is no answer.
std::optional<ClockFormat> parse_text(std::string_view text);
// A string variant, unwrapped through any number of variant layers.
std::optional<ClockFormat> parse_variant(GVariant* value);
// The locale's answer from its time text and AM/PM marker for 13:00: 12-hour exactly when the marker
// is not empty and occurs in the time text.
ClockFormat from_locale_texts(std::string_view time_text, std::string_view pm_text);
// The locale's answer for the local time of 2001-01-01 13:00 UTC.
ClockFormat from_locale();

}  // namespace clock_format

class ClockFormatWatch {
 public:
  enum class Source { Portal, GSettings, Locale };
  using ChangeListener = std::function<void(bool twenty_four_hour)>;

  // Where the first reading looks. The defaults are the program's: the session bus's Settings portal
  // and the default schema source.
  struct Sources {
    bool portal = true;
    GSettingsSchemaSource* schemas = nullptr;  // null: the default source
  };

  // Reads the preference (the portal phase bounded by a one-second watchdog) and watches its source.
  static std::unique_ptr<ClockFormatWatch> create();
  static std::unique_ptr<ClockFormatWatch> create(const Sources& sources);
  ~ClockFormatWatch();
  ClockFormatWatch(const ClockFormatWatch&) = delete;
  ClockFormatWatch& operator=(const ClockFormatWatch&) = delete;

  // Appends a listener; listeners hear only changes of the value, on the main thread.
  void connect(ChangeListener listener);
  bool twenty_four_hour() const;
  Source source() const { return source_; }

  // Stores a new value and tells the listeners when it differs from the previous one.
  void notify(bool twenty_four_hour);

  struct Inner {
    std::vector<ChangeListener> listeners;
    bool twenty_four_hour = true;
    void notify(bool value);
  };

 private:
  ClockFormatWatch() = default;
  Source source_ = Source::Locale;
  GDBusProxy* proxy_ = nullptr;
  GSettings* settings_ = nullptr;
  gulong handler_ = 0;
  std::shared_ptr<Inner> inner_ = std::make_shared<Inner>();
};

}  // namespace nimbet::seams
