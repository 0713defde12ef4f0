// Posting to a GLib main context as idle sources.
#include "glib/main_context_executor.hpp"

namespace nimbet::glib {

// The context is held by a reference until the destructor.
MainContextExecutor::MainContextExecutor(GMainContext* context, int priority)
    : context_(g_main_context_ref(context ? context : g_main_context_default())), priority_(priority) {}

MainContextExecutor::~MainContextExecutor() {
  cancel_all();
  g_main_context_unref(context_);
}

void MainContextExecutor::post(Job job) {
  // The source owns the boxed job: its destroy function deletes it after the run, or unrun if the
  // context goes first.
  auto* boxed = new Job(std::move(job));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, priority_);
  g_source_set_static_name(source, "nimbet-task");
  g_source_set_callback(
      source,
      +[](gpointer data) -> gboolean {
        (*static_cast<Job*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, +[](gpointer data) { delete static_cast<Job*>(data); });
  g_source_attach(source, context_);
  // Attaching gave the context its own reference, so the source lives on until it has run or is
  // destroyed.
  g_source_unref(source);
}

MainContextExecutor& idle_executor() {
  static auto* executor = new MainContextExecutor(nullptr, G_PRIORITY_DEFAULT_IDLE);
  return *executor;
}

}  // namespace nimbet::glib
