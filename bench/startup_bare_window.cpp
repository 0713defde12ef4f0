// The baseline of `tools/bench startup`: a bare libadwaita window of the program's default size with a
// header bar and a status page. It writes "frame" on NIMBET_BENCH_FRAMES (a file descriptor) after its
// first painted frame and quits after its second one; with --stay it stays until it is stopped.
#include <adwaita.h>
#include <stdio.h>
#include <stdlib.h>

#include <string_view>

namespace {

int report_fd = -1;
bool stay = false;

void after_paint(GdkFrameClock*, gpointer data) {
  static int frames = 0;
  auto* window = GTK_WIDGET(data);
  if (++frames == 1) {
    if (report_fd >= 0) dprintf(report_fd, "frame\n");
    gtk_widget_queue_draw(window);
  } else if (frames == 2 && !stay) {
    gtk_window_close(GTK_WINDOW(window));
  }
}

void on_realize(GtkWidget* window, gpointer) {
  g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint", G_CALLBACK(after_paint), window);
}

void on_activate(GApplication* app, gpointer) {
  GtkWidget* window = adw_application_window_new(GTK_APPLICATION(app));
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  GtkWidget* view = adw_toolbar_view_new();
  adw_toolbar_view_add_top_bar(ADW_TOOLBAR_VIEW(view), adw_header_bar_new());
  GtkWidget* page = adw_status_page_new();
  adw_status_page_set_icon_name(ADW_STATUS_PAGE(page), "mail-unread-symbolic");
  adw_status_page_set_title(ADW_STATUS_PAGE(page), "No Notifications");
  adw_status_page_set_description(ADW_STATUS_PAGE(page), "New notifications show up here.");
  adw_toolbar_view_set_content(ADW_TOOLBAR_VIEW(view), page);
  adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), view);
  g_signal_connect(window, "realize", G_CALLBACK(on_realize), nullptr);
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
  stay = argc >= 2 && std::string_view(argv[1]) == "--stay";
  if (const char* v = g_getenv("NIMBET_BENCH_FRAMES")) report_fd = atoi(v);
  AdwApplication* app = adw_application_new("com.nimbetapp.BenchBareWindow", G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  int status = g_application_run(G_APPLICATION(app), 0, nullptr);
  g_object_unref(app);
  return status;
}
