// Runs a program to its end with an environment of the test's choosing and returns its exit
// status and standard output.
#pragma once

#include <glib.h>
#include <sys/wait.h>

#include <map>
#include <string>
#include <vector>

namespace nimbet::testing {

struct Finished {
  bool exited = false;  // ended by exit (not by a signal)
  int status = -1;      // the exit status
  std::string out;      // standard output
  std::string err;      // standard error
};

// `env` is the whole environment when `inherit` is false, else changes to this process's one
// (an empty value unsets the variable).
inline Finished run_program(const std::vector<std::string>& argv,
                            const std::map<std::string, std::string>& env, bool inherit = false) {
  std::vector<const gchar*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  gchar** envp = inherit ? g_get_environ() : g_new0(gchar*, 1);
  for (const auto& [name, value] : env) {
    envp = value.empty() && inherit ? g_environ_unsetenv(envp, name.c_str())
                                    : g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);
  }
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint wait_status = 0;
  Finished done;
  if (g_spawn_sync(nullptr, const_cast<gchar**>(args.data()), envp, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                   &err, &wait_status, nullptr)) {
    done.exited = WIFEXITED(wait_status);
    done.status = done.exited ? WEXITSTATUS(wait_status) : -1;
    done.out = out ? out : "";
    done.err = err ? err : "";
  }
  g_free(out);
  g_free(err);
  g_strfreev(envp);
  return done;
}

// This test program itself, for tests that must run in a fresh process.
inline std::string self_path() {
  gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  std::string path = self ? self : "";
  g_free(self);
  return path;
}

}  // namespace nimbet::testing
