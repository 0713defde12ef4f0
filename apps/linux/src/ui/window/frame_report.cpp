// The opt-in report of painted frames: the first frame, then one line per frame that shows a new state of
// the signed-in inbox.
#include "ui/window/frame_report.hpp"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "glib/ref.hpp"
#include "ui/inbox/row.hpp"
#include "ui/window/private.hpp"

namespace nimbet::ui::window {
namespace {

std::optional<int> report_fd() {
  const char* v = g_getenv("NIMBET_BENCH_FRAMES");
  if (!v || !*v) return std::nullopt;
  char* end = nullptr;
  long fd = std::strtol(v, &end, 10);
  if (*end || fd < 0) return std::nullopt;
  return static_cast<int>(fd);
}

struct Last {
  bool painted = false;
  bool signed_in = false;
  std::int64_t total = -1;
  std::int64_t top = -1;
};

void after_paint(NimbetWindow* self, int fd, Last& last) {
  const auto& s = state(self);
  if (!last.painted) {
    last.painted = true;
    dprintf(fd, "first-frame\n");
  }
  if (s.surface != Surface::SignedIn) return;
  if (!last.signed_in) {
    last.signed_in = true;
    dprintf(fd, "signed-in\n");
  }
  std::int64_t top = -1;
  for (NimbetInboxRow* row : inbox_pane::visible_rows(children(self).inbox_pane)) {
    top = std::max(top, inbox_row::id(row));
  }
  if (top < 0) return;
  const std::int64_t total = s.page_totals ? s.page_totals->inbox_total : 0;
  if (total == last.total && top == last.top) return;
  last.total = total;
  last.top = top;
  dprintf(fd, "inbox %lld %lld\n", static_cast<long long>(total), static_cast<long long>(top));
}

}  // namespace

void connect_frame_report(NimbetWindow* self) {
  static const std::optional<int> fd = report_fd();
  if (!fd) return;
  glib::connect<GtkWidget>(GTK_WIDGET(self), "realize", [](GtkWidget* widget) {
    auto* window = NIMBET_WINDOW(widget);
    // A surface of its own, and so a frame clock of its own, at each realize.
    auto last = std::make_shared<Last>();
    glib::connect<GdkFrameClock>(gtk_widget_get_frame_clock(widget), "after-paint", window,
                                 [last](NimbetWindow* w, GdkFrameClock*) { after_paint(w, *fd, *last); });
  });
}

}  // namespace nimbet::ui::window
