// What the picture programs of tools/screenshots share.
#include "tests/pictures.hpp"

#include <format>

namespace nimbet::testing {

// Pictures a widget in two ways: by rendering its own paintable to a texture, or by having
// ImageMagick's `import` crop the X root window. Both need a realized widget with a size, since
// dimensions, renderer and offset come from it and its native.
bool save_png(GtkWidget* widget, const std::string& path) {
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  const int width = gtk_widget_get_width(widget);
  const int height = gtk_widget_get_height(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  // Consumes the snapshot, so it needs no unref. A widget that drew nothing gives a null node: no
  // file is written and the result is false.
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  bool ok = false;
  if (node) {
    GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(widget));
    graphene_rect_t bounds;
    graphene_rect_init(&bounds, 0, 0, static_cast<float>(width), static_cast<float>(height));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
    ok = gdk_texture_save_to_png(texture, path.c_str());
    g_object_unref(texture);
    gsk_render_node_unref(node);
  }
  g_object_unref(paintable);
  return ok;
}

bool save_screen_png(GtkWidget* widget, const std::string& path) {
  double x = 0, y = 0;
  gtk_native_get_surface_transform(gtk_widget_get_native(widget), &x, &y);
  // An 800 by 600 widget whose native starts 12 pixels into its surface gives "800x600+12+12".
  const std::string crop = std::format("{}x{}+{}+{}", gtk_widget_get_width(widget), gtk_widget_get_height(widget),
                                       static_cast<int>(x), static_cast<int>(y));
  // The X server paints the popovers only once the main loop has run after they appeared.
  settle(200);
  const char* argv[] = {"import", "-window", "root", "-crop", crop.c_str(), "+repage", path.c_str(), nullptr};
  int status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                    nullptr, &status, &error)) {
    g_printerr("import: %s\n", error->message);
    g_error_free(error);
    return false;
  }
  return g_spawn_check_wait_status(status, nullptr);
}

void settle(int ms) {
  const gint64 end = g_get_monotonic_time() + gint64{ms} * 1000;
  while (g_get_monotonic_time() < end) {
    // The iteration never blocks, so an idle loop cannot overrun the deadline; the 2 ms sleep
    // keeps the wait from spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
}

}  // namespace nimbet::testing
