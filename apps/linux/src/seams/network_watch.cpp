// The "network-changed" connection of the network watch.
#include "seams/network_watch.hpp"

namespace nimbet::seams {

void NetworkWatch::start(Callback callback) { start(g_network_monitor_get_default(), std::move(callback)); }

void NetworkWatch::start(GNetworkMonitor* monitor, Callback callback) {
  auto* data = new Callback(std::move(callback));
  g_signal_connect_data(
      monitor, "network-changed",
      G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer user) {
        if (!available) return;
        (*static_cast<Callback*>(user))();
      }),
      data, +[](gpointer d, GClosure*) { delete static_cast<Callback*>(d); }, GConnectFlags{});
}

}  // namespace nimbet::seams
