// An awaitable wait of the main loop: a GLib timeout on the thread-default main context that
// resumes the awaiting task; dropping the task removes the timeout.
#pragma once

#include <glib.h>

#include <chrono>
#include <utility>

#include "glib/timeout.hpp"
#include "task/completion.hpp"
#include "task/eager.hpp"
#include "task/task.hpp"

namespace nimbet::seams {

// Owns an attached GSource and destroys it when dropped.
class AttachedSource {
 public:
  AttachedSource() = default;
  explicit AttachedSource(GSource* source) : source_(source) {}
  AttachedSource(AttachedSource&& o) noexcept : source_(std::exchange(o.source_, nullptr)) {}
  AttachedSource& operator=(AttachedSource&& o) noexcept {
    if (this != &o) {
      reset();
      source_ = std::exchange(o.source_, nullptr);
    }
    return *this;
  }
  ~AttachedSource() { reset(); }
  void reset() {
    if (!source_) return;
    g_source_destroy(source_);
    g_source_unref(std::exchange(source_, nullptr));
  }

 private:
  GSource* source_ = nullptr;
};

// A one-shot timeout of `delay` at default priority that calls `fire()` on the thread-default
// main context.
template <class F>
AttachedSource attach_timeout(std::chrono::milliseconds delay, F fire) {
  GSource* source = glib::timeout_source(delay, std::move(fire));
  g_source_set_static_name(source, "nimbet-wait");
  g_source_attach(source, g_main_context_get_thread_default());
  return AttachedSource(source);
}

inline Task<void> main_sleep(std::chrono::milliseconds delay) {
  Completion<Unit> done;
  auto timeout = attach_timeout(delay, [c = done.completer()] { c.complete(Unit{}); });
  co_await done;
}

}  // namespace nimbet::seams
