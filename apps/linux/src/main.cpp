// Program entry: the informational arguments, translations, the resource bundle, and the libadwaita
// application with its two application actions and the activation of the chosen mode.
#include <adwaita.h>
#include <glib/gi18n-lib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/activation.hpp"
#include "app/command_line.hpp"
#include "app/probe.hpp"
#include "build_config.h"
#include "crash/crash_reports.hpp"
#include "glib/ref.hpp"
#include "i18n.hpp"
#include "seams/packaging.hpp"

extern "C" {
#include "nimbet-resources.h"
}

namespace {

using nimbet::command_line::ActivationMode;

// Takes the program from its arguments to its exit status. A version request is answered before
// any set-up and the locale probe right after the translations; otherwise crash reporting, the
// resources and the application object follow in that order. The activation mode then decides
// which handler answers "activate" and whether the two actions are added at "startup". The
// program's own flags are removed before GLib sees the argument list.
constexpr const char* kResourceBasePath = "/com/nimbetapp/Nimbet";

void print_locale_probe() {
  auto messages = nimbet::i18n::messages_locale();
  std::printf("locale-charmap %s\n", nimbet::i18n::codeset().c_str());
  std::printf("locale-messages %s\n", messages ? messages->c_str() : "");
  // Without a catalog entry the lookup returns the key, so "app_name" in the output shows that no
  // catalog was found.
  std::printf("locale-catalog %s\n", _("app_name"));
}

// The bundle is compiled into the program; failing to load it means a broken build.
void register_resources() {
  nimbet_register_resource();
  // g_error ends the process, so nothing below runs without the resources.
  if (!nimbet_get_resource()) g_error("the resource bundle is missing from this build");
}

using WeakApp = nimbet::glib::WeakRef<GtkApplication>;
namespace glib = nimbet::glib;

void add_open_notification_action(GtkApplication* app) {
  GSimpleAction* action = g_simple_action_new("open-notification", G_VARIANT_TYPE_INT64);
  // The application holds the action and the action holds this handler; a strong reference here
  // would close a cycle and keep the application alive.
  glib::connect<GSimpleAction, GVariant*>(
      action, "activate", [weak = WeakApp(app)](GSimpleAction*, GVariant* parameter) {
        auto app = weak.lock();
        // The lock gives nothing once the application is gone, and the type check must come before
        // the value is read as an int64.
        if (!app || !parameter || !g_variant_is_of_type(parameter, G_VARIANT_TYPE_INT64)) return;
        if (GtkWindow* window = nimbet::present_active_window(app.get())) {
          nimbet::open_notification(window, g_variant_get_int64(parameter));
        }
      });
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
  // The action map took its own reference, so the one from the constructor is given back.
  g_object_unref(action);
}

void add_quit_action(GtkApplication* app) {
  GSimpleAction* action = g_simple_action_new("quit", nullptr);
  glib::connect<GSimpleAction, GVariant*>(action, "activate", [weak = WeakApp(app)](GSimpleAction*, GVariant*) {
    auto app = weak.lock();
    if (!app) return;
    GtkWindow* window = nimbet::find_main_window(app.get());
    // Without a main window there is nobody to ask, so the application quits at once; otherwise
    // `confirm_quit` decides.
    if (!window || nimbet::confirm_quit(window)) g_application_quit(G_APPLICATION(app.get()));
  });
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
  g_object_unref(action);
  const char* accels[] = {"<Control>q", nullptr};
  gtk_application_set_accels_for_action(app, "app.quit", accels);
}

void on_activate(GtkApplication* app) {
  if (GtkWindow* window = nimbet::activate_window(app)) gtk_window_present(window);
}

// The returned window is left unpresented, which is the whole difference from `on_activate`.
void on_activate_hidden(GtkApplication* app) { nimbet::activate_window(app); }

// The notification probe holds the application, posts its test notification and quits on its own
// timer.
void on_activate_probe(GtkApplication* app) { nimbet::app::probe_notification(G_APPLICATION(app)); }

}  // namespace

int main(int argc, char** argv) {
  namespace cl = nimbet::command_line;
  auto args = cl::collect_args(argc, argv);
  if (cl::has(args, cl::kVersion)) {
    std::printf("nimbet %s\n", NIMBET_VERSION);
    return 0;
  }

  // This changes the environment, which must not happen while other threads may read it, so it
  // comes before the crash-report client and GTK start.
  nimbet::i18n::init();
  if (cl::has(args, cl::kProbeLocale)) {
    print_locale_probe();
    return 0;
  }

  // The crash-report client starts here; its guard is kept until the application's run returns.
  auto crash_guard =
      nimbet::init_crash_reports(nimbet::packaging::text(nimbet::packaging::from_environment()));

  register_resources();
  auto app = nimbet::glib::Ref<AdwApplication>::adopt(
      ADW_APPLICATION(g_object_new(ADW_TYPE_APPLICATION, "application-id", NIMBET_APP_ID,
                                   "resource-base-path", kResourceBasePath, nullptr)));

  // The mode has to be read before `args` is moved from below.
  auto mode = cl::activation_mode(args);
  auto* application = GTK_APPLICATION(app.get());
  if (mode != ActivationMode::Probe) {
    // GApplication emits "startup" before the first "activate", so the actions exist by the time a
    // window can appear.
    glib::connect<GtkApplication>(application, "startup", add_open_notification_action);
    glib::connect<GtkApplication>(application, "startup", add_quit_action);
  }
  void (*activate)(GtkApplication*) = on_activate;
  if (mode == ActivationMode::Probe) activate = on_activate_probe;
  if (mode == ActivationMode::Hidden) activate = on_activate_hidden;
  glib::connect<GtkApplication>(application, "activate", activate);

  auto handed_on = cl::strip_own_flags(std::move(args));
  std::vector<char*> run_argv;
  // These pointers lead into the strings of `handed_on`, which must stay unchanged until the run
  // returns.
  for (auto& arg : handed_on) run_argv.push_back(arg.data());
  // The closing null is not counted: two arguments make three entries, and the count passed on is
  // 2.
  run_argv.push_back(nullptr);
  int status =
      g_application_run(G_APPLICATION(app.get()), static_cast<int>(handed_on.size()), run_argv.data());

  // Releasing the guard flushes the crash reports still pending.
  crash_guard.release();
  return status;
}
