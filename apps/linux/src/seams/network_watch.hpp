// Calls back whenever the desktop's network monitor reports that the network is available.
#pragma once

#include <gio/gio.h>

#include <functional>

namespace nimbet::seams {

class NetworkWatch {
 public:
  using Callback = std::function<void()>;

  // Connects `callback` to "network-changed" of the default network monitor for the rest of the
  // process: it runs once for every emission whose network-available argument is true.
  static void start(Callback callback);
  // The same on a given monitor (the connection lives as long as the monitor).
  static void start(GNetworkMonitor* monitor, Callback callback);
};

}  // namespace nimbet::seams
