// The desktop tests' environment: private bus, temporary folders, log capture and peers.
#include "desktop_support.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <format>
#include <fstream>
#include <mutex>
#include <thread>

#include "glib/main_context_executor.hpp"

namespace nimbet::testing {

namespace {

// Guards both the pointer and the vector behind it, since GLib may call the writer from any thread
// that logs.
std::mutex g_log_mutex;
// Null while no LogCapture lives; the writer then records nothing.
std::vector<LogLine>* g_log_lines = nullptr;
std::string g_scratch;

// Records lines of every domain while a capture lives, with the level as GLib gave it, flag bits
// included. Lines of "nimbet" end here, and the rest also go on to the default writer.
GLogWriterOutput writer(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  LogLine line{"", level, ""};
  for (gsize i = 0; i < n; ++i) {
    std::string_view key = fields[i].key;
    auto text = [&] {
      const char* v = static_cast<const char*>(fields[i].value);
      // A negative length marks a value that ends in a null byte; otherwise the value has exactly
      // that many bytes and may lack a terminator.
      if (fields[i].length < 0) return std::string(v);
      return std::string(v, static_cast<std::size_t>(fields[i].length));
    };
    if (key == "GLIB_DOMAIN") line.domain = text();
    if (key == "MESSAGE") line.message = text();
  }
  {
    // The inner scope releases the lock before the default writer runs.
    std::lock_guard lock(g_log_mutex);
    if (g_log_lines) g_log_lines->push_back(line);
  }
  if (line.domain == "nimbet") return G_LOG_WRITER_HANDLED;
  return g_log_writer_default(level, fields, n, nullptr);
}

// Lines of the program's own domain are what the tests look at; they are never fatal here.
gboolean fatal_handler(const gchar* domain, GLogLevelFlags, const gchar*, gpointer) {
  // FALSE keeps GLib from aborting. g_strcmp0 accepts a null domain, which counts as foreign and
  // so stays fatal.
  return g_strcmp0(domain, "nimbet") != 0;
}

class DesktopEnvironment : public ::testing::Environment {
 public:
  // The order matters: the folders and variables come first because the bus daemon inherits the
  // environment, and the bus address is set last, once the daemon has printed it. Tests must not
  // connect to the bus before this has run.
  void SetUp() override {
    namespace fs = std::filesystem;
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/nimbet-desktop-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    g_scratch = tmpl;
    fs::path root(g_scratch);
    // The runtime folder is then narrowed to mode 0700, as the XDG rules ask for access by its
    // owner alone.
    for (auto sub : {"home", "data", "config", "cache", "runtime", "services", "bus"})
      fs::create_directories(root / sub);
    ::chmod((root / "runtime").c_str(), 0700);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "data").c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("GTK_A11Y", "test", 1);
    ::setenv("GSK_RENDERER", "cairo", 1);
    ::unsetenv("GIO_USE_PORTALS");
    ::unsetenv("GNOTIFICATION_BACKEND");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the daemon reads it.
    std::ofstream(root / "bus.conf") << std::format(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:dir={}</listen><auth>EXTERNAL</auth>\n"
        "<servicedir>{}</servicedir>\n"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
        (root / "bus").string(), (root / "services").string());
    // The bus ends with this process, however it ends (PR_SET_PDEATHSIG survives the exec).
    daemon_ = Child::spawn({"python3", "-c",
                            "import ctypes, os, signal, sys; ctypes.CDLL(None).prctl(1, signal.SIGKILL); "
                            "os.execvp(sys.argv[1], sys.argv[1:])",
                            "dbus-daemon", "--nofork", "--print-address=1",
                            "--config-file=" + (root / "bus.conf").string()});
    ASSERT_TRUE(daemon_);
    // The daemon prints its address on stdout once it is listening, so this line is also the sign
    // that it is ready.
    std::string address = daemon_->line(20s);
    ASSERT_FALSE(address.empty()) << "the private bus did not start";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    // GLib takes one writer per process. It is therefore installed here for the whole run, and
    // LogCapture only gives it a list to fill.
    g_log_set_writer_func(writer, nullptr, nullptr);
    g_test_log_set_fatal_handler(fatal_handler, nullptr);
  }
  void TearDown() override {
    // The daemon goes first because its socket and configuration lie in the folder removed next.
    daemon_.reset();
    std::error_code ec;
    // The error_code overload reports a failure without throwing, so leftovers do not fail the
    // run.
    std::filesystem::remove_all(g_scratch, ec);
  }

 private:
  std::unique_ptr<Child> daemon_;
};

// Registers during static initialisation, ahead of the tests. GoogleTest takes ownership of the
// object, so nothing here deletes it.
[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

}  // namespace

// Empty until SetUp has made the folder.
const std::string& scratch_dir() { return g_scratch; }

// Only one capture may live at a time, because all of them share the one global pointer.
LogCapture::LogCapture() {
  std::lock_guard lock(g_log_mutex);
  g_log_lines = new std::vector<LogLine>();
}

LogCapture::~LogCapture() {
  std::lock_guard lock(g_log_mutex);
  // The pointer is cleared under the same lock that the writer takes, so the writer cannot reach a
  // deleted list.
  delete std::exchange(g_log_lines, nullptr);
}

// Returns a copy, so callers can walk it without the lock while other threads go on logging.
std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard lock(g_log_mutex);
  return g_log_lines ? *g_log_lines : std::vector<LogLine>{};
}

// The mask drops flag bits such as the fatal one, which would otherwise make an equal level look
// different.
int LogCapture::count(GLogLevelFlags level, std::string_view message) const {
  int n = 0;
  for (const LogLine& l : lines())
    if (l.domain == "nimbet" && (l.level & G_LOG_LEVEL_MASK) == level && l.message == message) ++n;
  return n;
}

std::vector<std::string> LogCapture::at(GLogLevelFlags level) const {
  std::vector<std::string> out;
  for (const LogLine& l : lines())
    if (l.domain == "nimbet" && (l.level & G_LOG_LEVEL_MASK) == level) out.push_back(l.message);
  return out;
}

// The condition is tested before the deadline, so one that already holds succeeds even with a
// timeout of zero. A callback that runs long can overshoot the limit, as the clock is read only
// between iterations.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Does not block: after 2 ms without events the loop looks again, so a condition changed
    // outside the main context is noticed too.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
  }
  return true;
}

void pump_for(std::chrono::milliseconds d) {
  auto end = std::chrono::steady_clock::now() + d;
  // The condition is the clock itself; the extra second keeps the timeout from ending the wait
  // before the condition does.
  pump_until([&] { return std::chrono::steady_clock::now() > end; }, d + 1s);
}

bool run_task(Task<void> task, std::chrono::milliseconds timeout) {
  // Static, so that one executor serves every call and outlives each handle.
  static glib::MainContextExecutor executor;
  auto handle = spawn(executor, std::move(task));
  return pump_until([&] { return handle.is_finished(); }, timeout);
}

// Connects on the first call and keeps the result, so that call must come after SetUp has set the
// bus address. The connection is shared and callers do not unref it.
GDBusConnection* bus() {
  static GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return connection;
}

// A failed call or one that exceeds 5000 ms reads as "no owner".
bool name_has_owner(const char* name) {
  GVariant* r = g_dbus_connection_call_sync(bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner",
                                            g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!r) return false;
  // GVariant writes a gboolean, which is as wide as an int; a C++ bool would be too small to
  // receive it.
  gboolean owned = FALSE;
  g_variant_get(r, "(b)", &owned);
  g_variant_unref(r);
  return owned;
}

bool wait_for_name(const char* name, bool owned, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (name_has_owner(name) != owned) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Pumps instead of sleeping, so this process can still serve its own bus traffic between the
    // checks.
    pump_for(20ms);
  }
  return true;
}

// Gives null when the child cannot be started or the name does not appear in time. In the second
// case p goes out of scope and its destructor cleans up, which is why child_ and name_ are set
// before the wait. An owner left from before would satisfy the wait at once.
std::unique_ptr<Peer> Peer::start(const std::vector<std::string>& argv, const char* name) {
  auto child = Child::spawn(argv);
  if (!child) return nullptr;
  std::unique_ptr<Peer> p(new Peer());
  p->child_ = std::move(child);
  p->name_ = name;
  if (!wait_for_name(name)) return nullptr;
  return p;
}

// Waits up to 10 seconds for the bus to drop the name, so that the next peer can claim it and is
// not mistaken for this one.
Peer::~Peer() {
  child_.reset();
  wait_for_name(name_.c_str(), false, 10s);
}

std::string peer_file(std::string_view name) { return std::format("{}/{}", NIMBET_TEST_PEERS, name); }

// Doubled braces stand for literal ones in std::format, so "body" becomes {"capabilities":
// "body"}. The text is inserted without escaping and must hold no quotes or backslashes.
std::unique_ptr<Peer> start_notification_daemon(const std::string& capabilities) {
  return Peer::start({"python3", "-m", "dbusmock", "--session", "--template", "notification_daemon", "-p",
                      std::format("{{\"capabilities\": \"{}\"}}", capabilities)},
                     "org.freedesktop.Notifications");
}

std::unique_ptr<Peer> start_mock_template(const std::string& name, const char* bus_name,
                                          const std::string& parameters) {
  return Peer::start({"python3", "-m", "dbusmock", "--session", "--template", peer_file(name + ".py"), "-p",
                      parameters},
                     bus_name);
}

// The arguments follow the script path in the order given.
std::unique_ptr<Peer> start_peer_script(const std::string& name, const char* bus_name,
                                        const std::vector<std::string>& args) {
  std::vector<std::string> argv{"python3", peer_file(name + ".py")};
  argv.insert(argv.end(), args.begin(), args.end());
  return Peer::start(argv, bus_name);
}

// Each recorded call arrives as a time stamp and an array of boxed arguments; the stamp is dropped
// and the arguments are rebuilt as a tuple. A string and an unsigned integer, for example, give a
// tuple of type (su). A failed call returns an empty list, just like no calls at all. The caller
// releases the tuples with free_calls.
std::vector<GVariant*> mock_calls(const char* bus_name, const char* path, const char* method) {
  std::vector<GVariant*> out;
  GVariant* r = g_dbus_connection_call_sync(bus(), bus_name, path, "org.freedesktop.DBus.Mock",
                                            "GetMethodCalls", g_variant_new("(s)", method),
                                            G_VARIANT_TYPE("(a(tav))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                            nullptr);
  if (!r) return out;
  GVariantIter* iter = nullptr;
  g_variant_get(r, "(a(tav))", &iter);
  guint64 stamp = 0;
  GVariantIter* args = nullptr;
  while (g_variant_iter_next(iter, "(tav)", &stamp, &args)) {
    GVariantBuilder b;
    // The generic tuple type lets the builder accept members of any type and number.
    g_variant_builder_init(&b, G_VARIANT_TYPE_TUPLE);
    GVariant* arg = nullptr;
    while (g_variant_iter_next(args, "v", &arg)) {
      g_variant_builder_add_value(&b, arg);
      // The iterator gave a reference and the builder took its own, so this one is released.
      g_variant_unref(arg);
    }
    g_variant_iter_free(args);
    // The finished tuple is floating; sinking it makes the vector its owner.
    out.push_back(g_variant_ref_sink(g_variant_builder_end(&b)));
  }
  g_variant_iter_free(iter);
  g_variant_unref(r);
  return out;
}

// Clearing the list afterwards makes a second call harmless.
void free_calls(std::vector<GVariant*>& calls) {
  for (GVariant* v : calls) g_variant_unref(v);
  calls.clear();
}

void mock_clear_calls(const char* bus_name, const char* path) {
  GVariant* r = g_dbus_connection_call_sync(bus(), bus_name, path, "org.freedesktop.DBus.Mock", "ClearCalls",
                                            nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (r) g_variant_unref(r);
}

std::unique_ptr<Peer> start_fake_portal(const std::string& script) {
  return start_peer_script("fake_portal", "org.freedesktop.portal.Desktop", {script});
}

// As with mock_calls, a failed call looks the same as an empty record.
std::vector<std::pair<std::string, GVariant*>> fake_portal_calls() {
  std::vector<std::pair<std::string, GVariant*>> out;
  GVariant* r = g_dbus_connection_call_sync(bus(), "org.freedesktop.portal.Desktop", "/org/nimbet/FakePortal",
                                            "org.nimbet.FakePortal", "GetCalls", nullptr,
                                            G_VARIANT_TYPE("(a(sv))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                            nullptr);
  if (!r) return out;
  GVariantIter* iter = nullptr;
  g_variant_get(r, "(a(sv))", &iter);
  // Borrowed from the reply through "&s"; emplace_back copies it into a string before the reply is
  // released. The parameters, in contrast, come with a reference that passes to the list.
  const gchar* member = nullptr;
  GVariant* params = nullptr;
  while (g_variant_iter_next(iter, "(&sv)", &member, &params)) out.emplace_back(member, params);
  g_variant_iter_free(iter);
  g_variant_unref(r);
  return out;
}

void free_portal_calls(std::vector<std::pair<std::string, GVariant*>>& calls) {
  for (auto& [m, v] : calls) g_variant_unref(v);
  calls.clear();
}

// Building the call sinks the floating parameters, so the caller must not release them, whether or
// not the call succeeds. The path has to be a valid D-Bus object path.
void fake_portal_emit(const char* path, const char* interface, const char* member, GVariant* parameters) {
  GVariant* r = g_dbus_connection_call_sync(
      bus(), "org.freedesktop.portal.Desktop", "/org/nimbet/FakePortal", "org.nimbet.FakePortal",
      "EmitSignal",
      g_variant_new("(ossv)", path, interface, member, parameters), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, nullptr);
  if (r) g_variant_unref(r);
}

std::vector<GVariant*> calls_of(const char* member) {
  auto calls = fake_portal_calls();
  std::vector<GVariant*> out;
  for (auto& [m, params] : calls) {
    // Takes a reference of its own, because free_portal_calls below drops the one held by the full
    // list.
    if (m == member) out.push_back(g_variant_ref(params));
  }
  free_portal_calls(calls);
  return out;
}

GBytes* png(int w, int h) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  // The colour is packed as RGBA, so the final ff makes it opaque.
  gdk_pixbuf_fill(p, 0x2a7f62ff);
  gchar* buf = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(p, &buf, &size, "png", nullptr, nullptr));
  g_object_unref(p);
  // The bytes object takes over the buffer and frees it with its last reference, which the caller
  // holds.
  return g_bytes_new_take(buf, size);
}

std::pair<int, int> size_of(GBytes* bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  gsize n = 0;
  const auto* data = static_cast<const guchar*>(g_bytes_get_data(bytes, &n));
  gdk_pixbuf_loader_write(loader, data, n, nullptr);
  // A loader must be closed before its last reference goes; closing also ends the decoding.
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader);
  // The pixbuf belongs to the loader, so its size is read before the loader is released.
  std::pair<int, int> s = p ? std::pair{gdk_pixbuf_get_width(p), gdk_pixbuf_get_height(p)} : std::pair{0, 0};
  g_object_unref(loader);
  return s;
}

}  // namespace nimbet::testing
