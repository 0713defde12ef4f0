// Runs the window's tests on a display of their own settings: a private session bus with no
// services, temporary home and XDG folders, GTK's test accessibility backend, warnings fatal, the
// memory settings backend and the cairo renderer.
#include <adwaita.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/window/support.hpp"

namespace {

std::string make_temp_root() {
  char tmpl[] = "/tmp/nimbet-window-test-XXXXXX";
  const char* dir = g_mkdtemp(tmpl);
  if (!dir) std::abort();
  return dir;
}

// Starts a bus daemon of our own configuration; returns its pid.
pid_t start_private_bus(const std::string& root) {
  std::string services = root + "/services";
  g_mkdir_with_parents(services.c_str(), 0700);
  std::string config = root + "/bus.conf";
  std::string text =
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig><type>session</type><listen>unix:dir=" + root + "</listen><auth>EXTERNAL</auth>"
      "<servicedir>" + services + "</servicedir>"
      "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
      "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  g_file_set_contents(config.c_str(), text.c_str(), -1, nullptr);
  std::string cmd = "dbus-daemon --config-file=" + config + " --fork --print-address=1 --print-pid=1";
  FILE* out = popen(cmd.c_str(), "r");
  char address[512] = {0};
  long pid = 0;
  if (!out || !fgets(address, sizeof address, out) || fscanf(out, "%ld", &pid) != 1) std::abort();
  pclose(out);
  std::string a = address;
  while (!a.empty() && (a.back() == '\n' || a.back() == '\r')) a.pop_back();
  g_setenv("DBUS_SESSION_BUS_ADDRESS", a.c_str(), TRUE);
  return static_cast<pid_t>(pid);
}

}  // namespace

int main(int argc, char** argv) {
  std::string root = make_temp_root();
  for (const char* d : {"home", "data", "config", "cache", "runtime"}) {
    g_mkdir_with_parents((root + "/" + d).c_str(), 0700);
  }
  g_setenv("HOME", (root + "/home").c_str(), TRUE);
  g_setenv("XDG_DATA_HOME", (root + "/data").c_str(), TRUE);
  g_setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), TRUE);
  g_setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), TRUE);
  g_setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), TRUE);
  g_setenv("GTK_A11Y", "test", TRUE);
  g_setenv("G_DEBUG", "fatal-warnings", TRUE);
  g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
  g_setenv("GSK_RENDERER", "cairo", TRUE);
  g_setenv("GDK_BACKEND", "x11", TRUE);
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  g_unsetenv("GTK_THEME");
  pid_t bus = start_private_bus(root);

  testing::InitGoogleTest(&argc, argv);
  g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL));
  nimbet::testing::window::init_toolkit();
  int rc = RUN_ALL_TESTS();
  kill(bus, SIGTERM);
  return rc;
}
