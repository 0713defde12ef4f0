// The "network-changed" connection of the network watch.
#include "seams/network_watch.hpp"

#include "glib/ref.hpp"

namespace nimbet::seams {

void NetworkWatch::start(Callback callback) { start(g_network_monitor_get_default(), std::move(callback)); }

// A move from one available network to another can call back again without an outage between. The
// state at connection time is not reported, so a caller that needs it must ask the monitor.
void NetworkWatch::start(GNetworkMonitor* monitor, Callback callback) {
  glib::connect<GNetworkMonitor, gboolean>(monitor, "network-changed",
                                           [callback = std::move(callback)](GNetworkMonitor*, gboolean available) {
                                             if (available) callback();
                                           });
}

}  // namespace nimbet::seams
