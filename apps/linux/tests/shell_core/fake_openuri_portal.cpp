// The scripted OpenURI portal of the browser tests.
#include "fake_openuri_portal.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <string>

#include <chrono>

namespace nimbet::testing {

namespace {

// The order of the interfaces counts: serve() registers the first by index 0 and on_call the
// second by index 1.
constexpr const char* kXml = R"(<node>
  <interface name="org.freedesktop.portal.OpenURI">
    <method name="OpenURI">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="uri" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
  </interface>
</node>)";

// "/org/freedesktop/portal/desktop/request/{sender without ':', '.' as '_'}/{token}".
std::string request_path(const char* sender, const std::string& token) {
  // A caller ":1.42" with the token "abc" gets a path ending in "/request/1_42/abc"; neither ':'
  // nor '.' may appear in a D-Bus object path.
  std::string s = sender[0] == ':' ? sender + 1 : sender;
  std::ranges::replace(s, '.', '_');
  return "/org/freedesktop/portal/desktop/request/" + s + "/" + token;
}

// Answers reads of the declared version property, among them the round trip in settle().
GVariant* get_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                       gpointer) {
  if (std::string(name) == "version") return g_variant_new_uint32(4);
  return nullptr;
}

}  // namespace

FakeOpenUriPortal::FakeOpenUriPortal() {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // The constructor then waits for ready_, which serve() sets once the bus has answered the name
  // request. A failure there aborts the program, so the wait does not go on without end.
  thread_ = std::thread([this] { serve(); });
  while (!ready_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeOpenUriPortal::~FakeOpenUriPortal() {
  // Quitting the loop lets serve() unregister and close everything on its own thread; the loop and
  // context may be freed only after the join.
  g_main_loop_quit(loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void FakeOpenUriPortal::script(Answer answer, std::uint32_t code) {
  // Answer and code change under one lock, so on_call cannot pair a new answer with an old code.
  std::lock_guard lock(mutex_);
  answer_ = answer;
  code_ = code;
}

std::vector<std::string> FakeOpenUriPortal::uris() const {
  // Returns a copy made under the lock, since the portal's thread may append at any moment.
  std::lock_guard lock(mutex_);
  return uris_;
}

std::vector<std::string> FakeOpenUriPortal::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void FakeOpenUriPortal::settle() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // The reply itself is thrown away. D-Bus keeps the order of messages between two connections, so
  // once it arrives, whatever the portal sent earlier has arrived too and only waits to be
  // dispatched below.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.portal.OpenURI", "version"), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  g_object_unref(bus);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

void FakeOpenUriPortal::reset() {
  // Leaves request_objects_ alone: that list belongs to the portal's thread and is worked off at
  // the end of serve().
  std::lock_guard lock(mutex_);
  answer_ = Answer::Respond;
  code_ = 0;
  uris_.clear();
  closed_.clear();
}

void FakeOpenUriPortal::serve() {
  // Must come before the registrations: GDBus calls an object's handlers in the context that was
  // the thread's default when the object was registered. Without it the calls would go to the main
  // context, which is stuck whenever the toolkit asks synchronously.
  g_main_context_push_thread_default(context_);
  GError* error = nullptr;
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address) {
    // A connection of its own rather than the shared one from g_bus_get_sync, which the rest of
    // the process uses, so that portal and caller have different names on the bus.
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  if (!connection_) {
    std::fprintf(stderr, "fake portal: no session bus: %s\n", error ? error->message : "?");
    std::abort();
  }
  g_dbus_connection_set_exit_on_close(connection_, FALSE);
  info_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static const GDBusInterfaceVTable portal_vtable = {&FakeOpenUriPortal::on_call, &get_property,
                                                     nullptr, {}};
  // Registered before the name is requested, so whoever finds the name also finds the object.
  portal_object_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop",
                                                     info_->interfaces[0], &portal_vtable, this, nullptr,
                                                     nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) {
    std::fprintf(stderr, "fake portal: the name was refused: %s\n", error ? error->message : "?");
    std::abort();
  }
  g_variant_unref(reply);
  ready_.store(true);
  g_main_loop_run(loop_);

  // Undone on the thread that did the registering, and before the connection closes.
  for (guint id : request_objects_) g_dbus_connection_unregister_object(connection_, id);
  g_dbus_connection_unregister_object(connection_, portal_object_);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  g_dbus_node_info_unref(info_);
  g_main_context_pop_thread_default(context_);
}

// Handles both interfaces: OpenURI on the portal object and Close on each request object, told
// apart by the method's name.
void FakeOpenUriPortal::on_call(GDBusConnection* connection, const char* sender, const char* path,
                                const char*, const char* method, GVariant* params,
                                GDBusMethodInvocation* invocation, gpointer self) {
  auto* p = static_cast<FakeOpenUriPortal*>(self);
  std::unique_lock lock(p->mutex_);
  std::string name = method;
  if (name == "Close") {
    // The path is the request's handle, so closed() shows which request was given up.
    p->closed_.emplace_back(path);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  const char* parent = nullptr;
  const char* uri = nullptr;
  GVariant* options = nullptr;
  g_variant_get(params, "(&s&s@a{sv})", &parent, &uri, &options);
  p->uris_.emplace_back(uri);
  const char* token = nullptr;
  // The token points into options and has to be copied before options is released on the next
  // line. A caller that sends no token gets "t".
  std::string handle_token = g_variant_lookup(options, "handle_token", "&s", &token) ? token : "t";
  g_variant_unref(options);
  // Copied while locked, so the replies and bus calls below run without the mutex and a test can
  // call script() or uris() meanwhile.
  Answer answer = p->answer_;
  std::uint32_t code = p->code_;
  lock.unlock();
  if (answer == Answer::Refuse) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed", kRefusal);
    return;
  }
  std::string handle = request_path(sender, handle_token);
  // The request object answers Close.
  static const GDBusInterfaceVTable request_vtable = {&FakeOpenUriPortal::on_call, nullptr, nullptr, {}};
  // Registered before the handle is returned, so a Close sent at once finds its object. An id of 0
  // means nothing was registered, as when a token is used again and the path is taken.
  guint id = g_dbus_connection_register_object(connection, handle.c_str(), p->info_->interfaces[1],
                                               &request_vtable, p, nullptr, nullptr);
  if (id) p->request_objects_.push_back(id);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
  // The signal follows the reply, so the caller knows the handle before the Response for it
  // arrives. With Never the call ends here and the request object waits for its Close.
  if (answer == Answer::Respond) {
    GVariant* response = g_variant_new("(u@a{sv})", code, g_variant_new("a{sv}", nullptr));
    g_dbus_connection_emit_signal(connection, sender, handle.c_str(), "org.freedesktop.portal.Request",
                                  "Response", response, nullptr);
  }
}

FakeOpenUriPortal& openuri_portal() {
  // Created on the first call and never deleted, so the thread serves until the process ends and
  // no destructor runs at exit.
  static FakeOpenUriPortal* portal = new FakeOpenUriPortal();
  return *portal;
}

}  // namespace nimbet::testing
