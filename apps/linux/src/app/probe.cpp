// The notification probe.
#include "app/probe.hpp"

#include <cstdio>
#include <format>

#include "glib/ref.hpp"
#include "glib/timeout.hpp"

namespace nimbet::app {

namespace {

// Prints what the desktop offers for notifications, posts one test notification and reports how
// the user reacts to it. probe_notification runs the whole sequence on the main loop: it holds the
// application, prints the desktop name and the owners of three bus names, registers two actions,
// then sends the notification whose body and buttons activate them. Two timers carry the rest, the
// first withdrawing the notification and the second releasing the hold and quitting. Output goes
// through one helper that flushes after each line, so it shows at once even when standard output
// is a pipe.
void say(const std::string& line) {
  std::fputs(("probe: " + line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Blocks for up to 1000 ms per name. A failed or timed-out call gives false, just like a name
// without an owner.
bool has_owner(GDBusConnection* bus, const char* name) {
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner",
                                            g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                            G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  if (!r) return false;
  gboolean owned = FALSE;
  g_variant_get(r, "(b)", &owned);
  g_variant_unref(r);
  return owned;
}

void on_default(GSimpleAction*, GVariant*) { say("DEFAULT ACTION fired"); }

void on_button(GSimpleAction*, GVariant* parameter) {
  std::string rendered = "None";
  if (parameter) {
    // With type annotation on, a string target prints in GVariant text form, so the first button
    // gives Some('first').
    gchar* text = g_variant_print(parameter, TRUE);
    rendered = std::format("Some({})", text);
    g_free(text);
  }
  say(std::format("BUTTON fired, target={}", rendered));
}

}  // namespace

std::string probe_render(std::optional<std::string_view> value) {
  if (!value) return "None";
  std::string out = "Some(\"";
  // The bytes are read as unsigned so that those of a multi-byte UTF-8 character compare above
  // 0x20 and pass through unchanged.
  for (unsigned char c : *value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += std::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\")";
}

void probe_notification(GApplication* app) {
  // No window is opened here, so the hold is what keeps the application running until the
  // 30-second timer releases it.
  g_application_hold(app);

  const char* desktop = g_getenv("XDG_CURRENT_DESKTOP");
  std::optional<std::string_view> value;
  // An unset variable and one that is not valid UTF-8 both print as None.
  if (desktop && g_utf8_validate(desktop, -1, nullptr)) value = desktop;
  say(std::format("XDG_CURRENT_DESKTOP={}", probe_render(value)));

  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    for (const char* name :
         {"org.gtk.Notifications", "org.freedesktop.Notifications", "org.freedesktop.portal.Desktop"})
      say(std::format("{} present={}", name, has_owner(bus, name)));
    g_object_unref(bus);
  } else {
    say("no session bus");
  }

  GSimpleAction* activate = g_simple_action_new("probe-activate", nullptr);
  glib::connect<GSimpleAction, GVariant*>(activate, "activate", on_default);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(activate));
  // The action map holds its own reference, so the one from the constructor is given up.
  g_object_unref(activate);
  GSimpleAction* button = g_simple_action_new("probe-button", G_VARIANT_TYPE_STRING);
  glib::connect<GSimpleAction, GVariant*>(button, "activate", on_button);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(button));
  g_object_unref(button);

  GNotification* n = g_notification_new("Nimbet notification probe");
  g_notification_set_body(n, "Click the body, then each button. Withdrawn shortly.");
  g_notification_set_priority(n, G_NOTIFICATION_PRIORITY_HIGH);
  g_notification_set_default_action(n, "app.probe-activate");
  // The target must be a string, matching the parameter type of probe-button; the notification
  // takes over the floating variant.
  g_notification_add_button_with_target_value(n, "First", "app.probe-button", g_variant_new_string("first"));
  g_notification_add_button_with_target_value(n, "Second", "app.probe-button",
                                              g_variant_new_string("second"));
  g_application_send_notification(app, "probe", n);
  g_object_unref(n);
  say("sent (id=probe, priority=High, 2 buttons)");
  say("watch the wire for a refusal — dbus-monitor --session \"interface='org.gtk.Notifications'\"");

  glib::timeout_seconds(std::chrono::seconds(25), [held = glib::Ref<GApplication>::share(app)] {
    // The id must equal the one given when sending, or the notification stays up.
    g_application_withdraw_notification(held.get(), "probe");
    say("withdrawn");
  });
  glib::timeout_seconds(std::chrono::seconds(30), [held = glib::Ref<GApplication>::share(app)] {
    g_application_release(held.get());
    g_application_quit(held.get());
  });
}

}  // namespace nimbet::app
