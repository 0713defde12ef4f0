// The launcher's desktop entry and icon.
#include "seams/desktop_entry.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cmath>
#include <sstream>

#include "seams/packaging.hpp"

namespace nimbet::seams::desktop_entry {

// Builds the text and icon of the launcher entry from facts about the running process. The facts
// give one program path, exec_value escapes such a path for use as a value, and entry_text fills
// that value and the application id into the template. The icon is handled apart from this, from
// stored PNG bytes to PNG bytes. No state is kept between calls, and failures come back as an
// empty optional or an error text.
const std::string_view kTemplate =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Nimbet\n"
    "Comment=Push notifications for your desktop\n"
    "# The overview matches Name and these and nothing else, so without them an app\n"
    "# whose whole subject is notifications is reachable by its own name alone. They\n"
    "# are translated because what someone types is their language's word, not ours.\n"
    "Keywords=notification;notifications;alert;alerts;push;nimbet;\n"
    "Exec=@EXEC@\n"
    "Icon=com.nimbetapp.Nimbet\n"
    "Terminal=false\n"
    "Categories=Network;\n"
    "StartupNotify=true\n"
    "# WM_CLASS, and only that: GTK fills both X11 class-hint fields from\n"
    "# g_get_prgname(), which GLib sets to basename(argv[0]). The app id is what a\n"
    "# window carries through _GTK_APPLICATION_ID and through the Wayland app id —\n"
    "# claiming it here matched nothing and was rescued by those two.\n"
    "StartupWMClass=nimbet\n"
    "SingleMainWindow=true\n"
    "X-GNOME-UsesNotifications=true\n";

namespace {

constexpr std::string_view kBuiltInId = "com.nimbetapp.Nimbet";
constexpr const char* kNoIcon = "the app icon is not in this binary's resources";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text. Otherwise an id such as
  // "com.nimbetapp.Nimbet.Devel", which contains the text it replaces, would be matched again
  // without end.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

}  // namespace

std::optional<std::string> program(const char* appimage_env, std::string_view executable_path) {
  // A non-empty APPIMAGE wins even if it then fails the UTF-8 check; the executable's path is not
  // tried instead.
  std::string_view chosen = appimage_env && *appimage_env ? std::string_view(appimage_env) : executable_path;
  if (chosen.empty() || !g_utf8_validate(chosen.data(), static_cast<gssize>(chosen.size()), nullptr))
    return std::nullopt;
  return std::string(chosen);
}

ProgramFacts ProgramFacts::of_process() {
  ProgramFacts facts;
  facts.flatpak = packaging::detect() == Packaging::Flatpak;
  if (const char* appimage = g_getenv("APPIMAGE"); appimage && *appimage) facts.appimage = appimage;
  // The link target is an allocated string, or null on failure, and then `executable` stays empty.
  if (gchar* target = g_file_read_link("/proc/self/exe", nullptr)) {
    facts.executable = target;
    g_free(target);
  }
  return facts;
}

std::optional<std::string> ProgramFacts::program() const {
  return desktop_entry::program(appimage ? appimage->c_str() : nullptr, executable);
}

std::string exec_value(std::string_view path) {
  std::string v;
  for (char c : path) {
    v += c;
    if (c == '%') v += '%';
  }
  // Quoting comes after the doubling of "%", so "/opt/My App/50%" becomes "/opt/My App/50%%"
  // inside double quotes, while a path without reserved characters stays bare.
  if (v.find_first_of(" \t\n\"'\\><~|&;$*?#()`\f\r\v") != std::string::npos) {
    std::string quoted = "\"";
    for (char c : v) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    v = quoted + "\"";
  }
  std::string out;
  // This second escape layer works on the quoted result, so the order matters: "$" in a path is
  // "\$" after quoting and "\\$" here, and one backslash ends up as four.
  for (char c : v) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string entry_text(std::string_view app_id, std::string_view exec) {
  std::string text(kTemplate);
  // The id goes in before the Exec value, so a program path that contains the built-in id is not
  // rewritten.
  replace_all(text, kBuiltInId, app_id);
  replace_all(text, "@EXEC@", exec);
  // Only the built-in id keeps the StartupWMClass line. For another id the text is rebuilt line by
  // line without it.
  if (app_id == kBuiltInId) return text;
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("StartupWMClass=")) out += line + "\n";
  return out;
}

// On success the caller owns one reference to the bytes, whether they are the stored ones or newly
// encoded.
std::expected<GBytes*, std::string> icon_png(GBytes* stored) {
  if (!stored) return std::unexpected(kNoIcon);
  // The icon is a PNG: its loader by name, without sniffing through the MIME database.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::unexpected(kNoIcon);
  gsize length = 0;
  const auto* data = static_cast<const guchar*>(g_bytes_get_data(stored, &length));
  bool decoded = gdk_pixbuf_loader_write(loader, data, length, nullptr);
  // The close stands left of && so that it runs even after a failed write; a loader must be closed
  // before its last reference goes.
  decoded = gdk_pixbuf_loader_close(loader, nullptr) && decoded;
  GdkPixbuf* pixbuf = decoded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader owns the pixbuf it returns, so a reference is taken before the loader is released.
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  if (!pixbuf) return std::unexpected(kNoIcon);
  int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  if (w <= 512 && h <= 512) {
    g_object_unref(pixbuf);
    return g_bytes_ref(stored);
  }
  double scale = 512.0 / std::max(w, h);
  // The longer side becomes 512: 1024x512 gives 512x256. The lower bound of 1 keeps a very thin
  // image valid, as 2000x1 would round to a height of 0.
  int sw = std::max(1, static_cast<int>(std::round(w * scale)));
  int sh = std::max(1, static_cast<int>(std::round(h * scale)));
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, sw, sh, GDK_INTERP_BILINEAR);
  g_object_unref(pixbuf);
  if (!scaled) return std::unexpected(kNoIcon);
  gchar* buffer = nullptr;
  gsize size = 0;
  gboolean ok = gdk_pixbuf_save_to_buffer(scaled, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(scaled);
  if (!ok) return std::unexpected(kNoIcon);
  return g_bytes_new_take(buffer, size);
}

}  // namespace nimbet::seams::desktop_entry
