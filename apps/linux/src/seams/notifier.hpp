// Desktop notifications of live alerts through the application's GNotification channel, and whether the
// desktop knows an entry for this application at all.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "alert.hpp"

namespace nimbet::seams {

// One desktop notification made from an alert. The alert's header is not shown.
struct AlertContent {
  std::string id;  // "notification-{id}"
  std::string title;
  std::string body;    // may be empty
  std::int64_t target;  // the notification id, for the open-notification action
  api::Priority priority;
  bool operator==(const AlertContent&) const = default;
};

AlertContent alert_notification(const Alert& alert);
std::string alert_notification_id(std::int64_t id);
GNotificationPriority notification_priority(api::Priority priority);

// The server GLib hands this process's notifications to, chosen once per process as GIO chooses it.
enum class NotificationPeer { Portal, Gtk, Freedesktop };
NotificationPeer notification_peer();

// Whether the freedesktop server that owns its name now reads bodies as markup, as it answered; none
// while it has not answered (or nobody owns the name). Each owner is asked once, without waiting, from
// the first `DesktopNotifier` on; the answer holds until the name changes hands.
std::optional<bool> freedesktop_reads_markup();

// "&", "<" and ">" as markup entities.
std::string escape_markup(std::string_view text);

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual bool entry_present() = 0;
  virtual void send(const AlertContent& content) = 0;
  virtual void withdraw(const std::string& id) = 0;
};

class DesktopNotifier final : public Notifier {
 public:
  explicit DesktopNotifier(std::string app_id);

  // Whether "{app_id}.desktop" is, byte for byte, the id of an installed application.
  bool entry_present() override;
  // Posts through the default application. Where the server reads the body as markup (a freedesktop
  // server that advertises "body-markup", or one that has not answered yet), the body is escaped so
  // that a sender's text is shown as written. Nothing here waits for the server.
  void send(const AlertContent& content) override;
  void withdraw(const std::string& id) override;

 private:
  std::string app_id_;
};

}  // namespace nimbet::seams
