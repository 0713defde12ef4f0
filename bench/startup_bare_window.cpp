// The baselines of `tools/bench startup`: a bare libadwaita window of the program's default size with a
// header bar and a status page, or, with --list STORE, the same window showing the anchor inbox (a bare
// lazy GtkListView on the store's notification table: bench/plain_inbox.hpp). It writes "frame" on
// NIMBET_BENCH_FRAMES (a file descriptor) after its first painted frame (with rows, for the list) and
// quits after the next one; with --stay it stays until it is stopped.
#include <adwaita.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <string_view>

#include "plain_inbox.hpp"

namespace {

int report_fd = -1;
bool stay = false;
std::string store;          // the store file of --list
GtkWidget* list = nullptr;  // its list view

void after_paint(GdkFrameClock*, gpointer data) {
  static int frames = 0;
  auto* window = GTK_WIDGET(data);
  if (list && frames == 0 && !gtk_widget_get_first_child(list)) {
    gtk_widget_queue_draw(window);
    return;
  }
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
  if (!store.empty()) {
    GDateTime* now = g_date_time_new_now_local();
    GDateTime* today = g_date_time_new_local(g_date_time_get_year(now), g_date_time_get_month(now),
                                             g_date_time_get_day_of_month(now), 0, 0, 0);
    const gint64 midnight = g_date_time_to_unix(today);
    g_date_time_unref(today);
    g_date_time_unref(now);
    GListModel* rows = nimbet::bench::plain::open_rows(store.c_str(), midnight, midnight - 86'400);
    if (!rows) exit(1);
    GtkWidget* scrolled = nimbet::bench::plain::list_view(rows);
    list = gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(scrolled));
    adw_toolbar_view_set_content(ADW_TOOLBAR_VIEW(view), scrolled);
  } else {
    GtkWidget* page = adw_status_page_new();
    adw_status_page_set_icon_name(ADW_STATUS_PAGE(page), "mail-unread-symbolic");
    adw_status_page_set_title(ADW_STATUS_PAGE(page), "No Notifications");
    adw_status_page_set_description(ADW_STATUS_PAGE(page), "New notifications show up here.");
    adw_toolbar_view_set_content(ADW_TOOLBAR_VIEW(view), page);
  }
  adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), view);
  g_signal_connect(window, "realize", G_CALLBACK(on_realize), nullptr);
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--stay") stay = true;
    else if (arg == "--list" && i + 1 < argc) store = argv[++i];
  }
  if (const char* v = g_getenv("NIMBET_BENCH_FRAMES")) report_fd = atoi(v);
  AdwApplication* app = adw_application_new("com.nimbetapp.BenchBareWindow", G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  int status = g_application_run(G_APPLICATION(app), 0, nullptr);
  g_object_unref(app);
  return status;
}
