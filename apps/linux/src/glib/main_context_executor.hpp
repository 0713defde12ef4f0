// Runs the core's tasks on a GLib main context. Jobs may be posted from any thread; each runs
// later as an idle source of the context, never inline. `idle_executor()` posts to the default main
// context once nothing more urgent is due there.
#pragma once

#include <glib.h>

#include "task/executor.hpp"

namespace nimbet::glib {

class MainContextExecutor final : public Executor {
 public:
  // `context` null means the default main context.
  explicit MainContextExecutor(GMainContext* context = nullptr, int priority = G_PRIORITY_DEFAULT);
  ~MainContextExecutor() override;
  MainContextExecutor(const MainContextExecutor&) = delete;
  MainContextExecutor& operator=(const MainContextExecutor&) = delete;

  void post(Job job) override;

 private:
  GMainContext* context_;
  int priority_;
};

// The default main context's executor at G_PRIORITY_DEFAULT_IDLE: made on first use and never
// destroyed, since any thread may post to it until the process ends.
MainContextExecutor& idle_executor();

}  // namespace nimbet::glib
