// The launcher badge on the wire: the com.canonical.Unity.LauncherEntry Update signal, broadcast on the
// session bus for docks and panels.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace nimbet::seams {

class BadgeSender {
 public:
  virtual ~BadgeSender() = default;
  // Shows `count` on the launcher (a negative count as 0); 0 hides the badge.
  virtual void update(std::int64_t count) = 0;
};

class UnityLauncherEntry final : public BadgeSender {
 public:
  // The sender for "application://{app_id}.desktop"; null (with a debug line) without a session bus.
  static std::shared_ptr<UnityLauncherEntry> create(std::string_view app_id);
  UnityLauncherEntry(GDBusConnection* bus, std::string app_uri);
  ~UnityLauncherEntry() override;
  UnityLauncherEntry(const UnityLauncherEntry&) = delete;
  UnityLauncherEntry& operator=(const UnityLauncherEntry&) = delete;

  void update(std::int64_t count) override;

 private:
  GDBusConnection* bus_;
  std::string app_uri_;
};

}  // namespace nimbet::seams
