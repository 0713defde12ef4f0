// The network transport: HTTP, timer and WebSocket implementations of the core's interfaces.
namespace nimbet::transport {
int transport_version() { return 1; }
}
