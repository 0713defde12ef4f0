// What the preferences dialog needs from the running application: the core (delivery settings,
// registration, account, web hand-offs, sign-out), the executor its tasks run on, the stored local
// choices, the web pages being opened across dialogs, whether this install has a device id, the
// browser, and the local sign-out that follows the core's.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "glib/ref.hpp"
#include "models/web_links.hpp"
#include "ports/session_view.hpp"
#include "seams/browser.hpp"
#include "seams/settings_store.hpp"
#include "task/executor.hpp"
#include "task/task.hpp"

namespace nimbet {
class Nimbet;
}

namespace nimbet::ports {

class PreferencesPort {
 public:
  virtual ~PreferencesPort() = default;

  virtual std::shared_ptr<Nimbet> core() const = 0;
  virtual Executor& executor() = 0;
  virtual SettingsStore& settings_store() = 0;
  virtual std::shared_ptr<models::WebLinks> web_links() const = 0;
  virtual bool has_device_id() const = 0;
  // Opens the address with the browser, on `parent` when given, and hands back its answer.
  virtual Task<seams::OpenResult> open_uri(std::string address, glib::Ref<GtkWindow> parent) = 0;
  // Signs the local session out; the view the window then shows.
  virtual SessionView end_local_session() = 0;
};

}  // namespace nimbet::ports
