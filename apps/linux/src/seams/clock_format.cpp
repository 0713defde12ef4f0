// Reading and watching the clock format.
#include "seams/clock_format.hpp"

#include <chrono>
#include <format>
#include <string>
#include <thread>

#include "glib/ref.hpp"

namespace nimbet::seams {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";
constexpr const char* kKey = "clock-format";

// True only while the calling thread owns the default main context. The signal callbacks drop
// events that arrive elsewhere, since notify() changes the shared state without a lock.
bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

using InnerRef = std::shared_ptr<ClockFormatWatch::Inner>;

// Cancels the portal phase after one second, from a thread of its own.
void start_watchdog(GCancellable* cancellable) {
  // The thread needs a reference of its own because create() drops its own once the portal phase
  // ends, which can be before the second is up. Either the thread or the catch branch gives this
  // one back.
  g_object_ref(cancellable);
  try {
    std::thread([cancellable] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      g_cancellable_cancel(cancellable);
      g_object_unref(cancellable);
    }).detach();
  } catch (...) {
    // Without a watchdog the calls' own one-second time-outs still bound each step.
    g_object_unref(cancellable);
  }
}

// A time-out, a cancel, an error reply and an unknown text all come back as absent, so create()
// can move on to its next attempt.
std::optional<ClockFormat> portal_call(GDBusProxy* proxy, const char* method, GCancellable* cancellable) {
  GVariant* reply = g_dbus_proxy_call_sync(proxy, method, g_variant_new("(ss)", kInterfaceSchema, kKey),
                                           G_DBUS_CALL_FLAGS_NONE, 1000, cancellable, nullptr);
  if (!reply) return std::nullopt;
  std::optional<ClockFormat> answer;
  if (g_variant_is_container(reply) && g_variant_n_children(reply) > 0) {
    GVariant* first = g_variant_get_child_value(reply, 0);
    answer = clock_format::parse_variant(first);
    g_variant_unref(first);
  }
  g_variant_unref(reply);
  return answer;
}

void on_portal_signal(const InnerRef& inner, const gchar* signal, GVariant* parameters) {
  if (!on_main_thread() || g_strcmp0(signal, "SettingChanged") != 0) return;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // The & forms borrow ns and key from parameters, so only value is owned here and released below.
  // The type check above must come first, because g_variant_get requires the format to match.
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
  if (g_strcmp0(ns, kInterfaceSchema) == 0 && g_strcmp0(key, kKey) == 0) {
    if (auto f = clock_format::parse_variant(value)) inner->notify(*f == ClockFormat::TwentyFourHour);
  }
  g_variant_unref(value);
}

std::optional<ClockFormat> read_settings(GSettings* settings) {
  gchar* text = g_settings_get_string(settings, kKey);
  auto f = clock_format::parse_text(text ? text : "");
  g_free(text);
  return f;
}

void on_settings_changed(const InnerRef& inner, GSettings* settings) {
  if (!on_main_thread()) return;
  if (auto f = read_settings(settings)) inner->notify(*f == ClockFormat::TwentyFourHour);
}

}  // namespace

namespace clock_format {

std::optional<ClockFormat> parse_text(std::string_view text) {
  if (text == "12h") return ClockFormat::TwelveHour;
  if (text == "24h") return ClockFormat::TwentyFourHour;
  return std::nullopt;
}

std::optional<ClockFormat> parse_variant(GVariant* value) {
  // Peels one variant layer per call until the text is reached, so a reply holding a variant
  // within a variant reads the same as a singly wrapped one.
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    auto f = parse_variant(inner);
    g_variant_unref(inner);
    return f;
  }
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return std::nullopt;
  return parse_text(g_variant_get_string(value, nullptr));
}

ClockFormat from_locale_texts(std::string_view time_text, std::string_view pm_text) {
  // An empty marker must be ruled out first, since find() reports an empty text as found at 0.
  // "01:00:00 PM" with "PM" gives twelve-hour; "13:00:00" with an empty marker gives
  // twenty-four-hour.
  bool marked = !pm_text.empty() && time_text.find(pm_text) != std::string_view::npos;
  return marked ? ClockFormat::TwelveHour : ClockFormat::TwentyFourHour;
}

ClockFormat from_locale() {
  GDateTime* dt = g_date_time_new_from_unix_local(978354000);
  if (!dt) return ClockFormat::TwelveHour;
  // Both texts are made from the same local time, so the marker searched for, morning or afternoon
  // as the time zone has it, is the one that time would show.
  gchar* time_text = g_date_time_format(dt, "%X");
  gchar* pm_text = g_date_time_format(dt, "%p");
  ClockFormat f = from_locale_texts(time_text ? time_text : "", pm_text ? pm_text : "");
  g_free(time_text);
  g_free(pm_text);
  g_date_time_unref(dt);
  return f;
}

}  // namespace clock_format

void ClockFormatWatch::Inner::notify(bool value) {
  bool changed = value != twenty_four_hour;
  // Stored before the listeners run, so one that calls twenty_four_hour() sees the new value.
  twenty_four_hour = value;
  if (!changed) return;
  // Walks a copy, so a listener may connect another one without upsetting the loop; the newcomer
  // first hears the next change.
  for (const ChangeListener& l : std::vector(listeners)) l(value);
}

std::unique_ptr<ClockFormatWatch> ClockFormatWatch::create() { return create(Sources{}); }

// Tries the portal, then GSettings, then the locale, and stops at the first that yields a format.
// The locale step cannot come back empty, so the value is set before the watch is handed out. The
// portal calls are synchronous and block the caller.
std::unique_ptr<ClockFormatWatch> ClockFormatWatch::create(const Sources& sources) {
  std::unique_ptr<ClockFormatWatch> w(new ClockFormatWatch());
  std::optional<ClockFormat> answer;

  if (sources.portal) {
    GCancellable* cancellable = g_cancellable_new();
    start_watchdog(cancellable);
    GDBusProxy* proxy = g_dbus_proxy_new_for_bus_sync(
        G_BUS_TYPE_SESSION,
        GDBusProxyFlags(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES | G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START),
        nullptr, kPortalName, kPortalPath, kSettingsInterface, cancellable, nullptr);
    if (proxy) {
      gchar* owner = g_dbus_proxy_get_name_owner(proxy);
      if (owner) {
        answer = portal_call(proxy, "ReadOne", cancellable);
        if (!answer) answer = portal_call(proxy, "Read", cancellable);
      }
      g_free(owner);
      if (answer) {
        w->source_ = Source::Portal;
        w->proxy_ = proxy;
      } else {
        g_object_unref(proxy);
      }
    }
    g_object_unref(cancellable);
  }

  if (!answer) {
    GSettingsSchemaSource* source =
        sources.schemas ? sources.schemas : g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, kInterfaceSchema, TRUE) : nullptr;
    // GSettings aborts the process on a missing schema or key, so both are looked up before the
    // object is made and read.
    if (!schema || !g_settings_schema_has_key(schema, kKey)) {
      g_debug("%s",
            std::format("no {} schema — clock times follow the locale", kInterfaceSchema).c_str());
    } else {
      GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
      answer = read_settings(settings);
      if (answer) {
        w->source_ = Source::GSettings;
        w->settings_ = settings;
      } else {
        g_object_unref(settings);
      }
    }
    if (schema) g_settings_schema_unref(schema);
  }

  if (!answer) {
    answer = clock_format::from_locale();
    w->source_ = Source::Locale;
  }
  // Set directly, not through notify(): no listener can be connected yet.
  w->inner_->twenty_four_hour = *answer == ClockFormat::TwentyFourHour;

  if (w->proxy_) {
    w->handler_ = glib::connect<GDBusProxy, const gchar*, const gchar*, GVariant*>(
        w->proxy_, "g-signal",
        [inner = w->inner_](GDBusProxy*, const gchar*, const gchar* signal, GVariant* parameters) {
          on_portal_signal(inner, signal, parameters);
        });
  } else if (w->settings_) {
    w->handler_ = glib::connect<GSettings, const gchar*>(
        w->settings_, "changed::clock-format",
        [inner = w->inner_](GSettings* settings, const gchar*) { on_settings_changed(inner, settings); });
  }
  return w;
}

ClockFormatWatch::~ClockFormatWatch() {
  // create() sets at most one of the two, since it turns to GSettings only without a portal
  // answer, so handler_ belongs to whichever is set. Disconnecting before the unref keeps the
  // callback from running should something else still hold the object.
  GObject* watched = proxy_ ? G_OBJECT(proxy_) : G_OBJECT(settings_);
  if (watched && handler_) g_signal_handler_disconnect(watched, handler_);
  if (proxy_) g_object_unref(proxy_);
  if (settings_) g_object_unref(settings_);
}

// The listener hears only later changes; the present value comes from twenty_four_hour().
void ClockFormatWatch::connect(ChangeListener listener) { inner_->listeners.push_back(std::move(listener)); }

bool ClockFormatWatch::twenty_four_hour() const { return inner_->twenty_four_hour; }

void ClockFormatWatch::notify(bool twenty_four_hour) { inner_->notify(twenty_four_hour); }

}  // namespace nimbet::seams
