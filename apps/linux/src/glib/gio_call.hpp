// Awaiting GIO: `gio_call` runs one of GIO's async/finish pairs inside a task, with a GCancellable
// that is cancelled when the awaiting task is destroyed. The task must run on a MainContextExecutor
// of the thread-default main context, where GIO delivers the result.
//
//   glib::Result<GVariant*> reply = co_await glib::gio_call(
//       [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
//         g_dbus_connection_call(bus, name, path, iface, "Method", args, nullptr,
//                                G_DBUS_CALL_FLAGS_NONE, -1, c, cb, data);
//       },
//       [&](GAsyncResult* res, GError** err) { return g_dbus_connection_call_finish(bus, res, err); });
//   if (!reply) co_return report(reply.error());
//
// `start` is called once, at once; `finish` once, when the result is in (never after the task was
// destroyed). The result is what `finish` returned, or the GError it set; the caller owns it.
#pragma once

#include <gio/gio.h>

#include <type_traits>
#include <utility>

#include "glib/ref.hpp"
#include "task/completion.hpp"
#include "task/task.hpp"

namespace nimbet::glib {

namespace detail {
// Owned by GIO from the start of the call to its callback, which GIO always makes.
struct GioPending {
  Completer<Ref<GAsyncResult>> done;
  static void ready(GObject*, GAsyncResult* res, gpointer data) {
    auto* self = static_cast<GioPending*>(data);
    self->done.complete(Ref<GAsyncResult>::share(res));
    delete self;
  }
};
}  // namespace detail

template <class Start, class Finish>
Task<Result<std::invoke_result_t<Finish&, GAsyncResult*, GError**>>> gio_call(Start start, Finish finish) {
  auto cancellable = Ref<GCancellable>::adopt(g_cancellable_new());
  Completion<Ref<GAsyncResult>> result;
  result.on_cancel([cancellable] { g_cancellable_cancel(cancellable.get()); });
  start(cancellable.get(), &detail::GioPending::ready, new detail::GioPending{result.completer()});
  Ref<GAsyncResult> res = co_await result;
  GError* err = nullptr;
  auto value = finish(res.get(), &err);
  if (err) co_return std::unexpected(take_error(err));
  co_return value;
}

}  // namespace nimbet::glib
