// The store's opening at core start, with its three log texts.
#include "app/open_store.hpp"

#include <errno.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <format>
#include <variant>

#include "store/store.hpp"

namespace nimbet::app {

namespace {

void log(GLogLevelFlags level, const std::string& text) { g_log("nimbet", level, "%s", text.c_str()); }

}  // namespace

std::string data_folder() {
  char* path = g_build_filename(g_get_user_data_dir(), "nimbet", nullptr);
  std::string out = path;
  g_free(path);
  return out;
}

std::expected<std::shared_ptr<Store>, std::string> open_store(std::string_view file_name) {
  std::string folder = data_folder();
  // Only this user may list or enter the folder of the history and the credential; a folder made
  // by an earlier version with a wider mode is tightened.
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    int err = errno;
    return std::unexpected(std::string(g_strerror(err)));
  }
  if (g_chmod(folder.c_str(), 0700) != 0) {
    int err = errno;
    log(G_LOG_LEVEL_WARNING,
        std::format("the data folder {} could not be made private ({})", folder, g_strerror(err)));
  }
  char* joined = g_build_filename(folder.c_str(), std::string(file_name).c_str(), nullptr);
  // The store takes UTF-8 text; a path that is not is shown with replacement characters.
  char* display = g_utf8_make_valid(joined, -1);
  std::string path = display;
  g_free(display);
  g_free(joined);

  StoreOpenOutcome outcome = Store::open(path);
  return std::visit(
      [](auto& o) -> std::expected<std::shared_ptr<Store>, std::string> {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, StoreOpenOutcome::Opened>) {
          log(G_LOG_LEVEL_MESSAGE, "store opened");
          return o.store;
        } else if constexpr (std::is_same_v<O, StoreOpenOutcome::Wiped>) {
          log(G_LOG_LEVEL_WARNING,
              std::format("store was corrupt; wiped and reopened, the offline cache is gone ({})", o.reason));
          return o.store;
        } else if constexpr (std::is_same_v<O, StoreOpenOutcome::InMemory>) {
          log(G_LOG_LEVEL_CRITICAL,
              std::format("store degraded to in-memory; nothing will persist past this session ({})",
                          o.reason));
          return o.store;
        } else {
          return std::unexpected(to_string(o.error));
        }
      },
      outcome.value);
}

}  // namespace nimbet::app
