// Runs the notification probe as the program's probe mode does: an application whose activation is
// the probe.
#include <gio/gio.h>

#include "app/probe.hpp"

int main(int argc, char** argv) {
  GApplication* app = g_application_new("com.nimbetapp.Nimbet", G_APPLICATION_DEFAULT_FLAGS);
  auto activate = +[](GApplication* a, gpointer) { nimbet::app::probe_notification(a); };
  g_signal_connect(app, "activate", G_CALLBACK(activate), nullptr);
  int rc = g_application_run(app, argc, argv);
  g_object_unref(app);
  return rc;
}
