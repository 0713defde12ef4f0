// The one seam through which the application hands an address to the desktop's browser. The
// service's own addresses open as given; addresses that come from notifications (a third party's
// text) open only when they are http or https, so a click can never start a local file or a custom
// scheme handler.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <optional>
#include <string>

#include "glib/ref.hpp"
#include "task/task.hpp"
#include "ui/links.hpp"

namespace nimbet::seams {

// Success, or the failure text (the toolkit's error message, or why the address was refused).
using OpenResult = std::expected<void, std::string>;

class Browser {
 public:
  virtual ~Browser() = default;
  // Opens the address unchanged, on behalf of `parent` when there is one. Awaited on the main context;
  // dropping the pending open cancels the launch.
  virtual Task<OpenResult> open(std::string address, glib::Ref<GtkWindow> parent) = 0;

  // An address from a notification: opens only http and https addresses with a host; anything else
  // fails with the refusal's text and reaches no handler.
  Task<OpenResult> open_notification_link(std::string address, glib::Ref<GtkWindow> parent);
};

// Why an address from a notification may not be opened; absent when it may. The rule lives with link
// recognition, where the inbox rows and the detail pane follow it too.
using ui::notification_link_refusal;

// `Browser` on GtkUriLauncher.
class UriBrowser final : public Browser {
 public:
  Task<OpenResult> open(std::string address, glib::Ref<GtkWindow> parent) override;
};

}  // namespace nimbet::seams
