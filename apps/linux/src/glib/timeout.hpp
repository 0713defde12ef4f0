// Timeouts of the main loop with a callable in place of a callback and its boxed data. A callable
// that returns nothing runs once; one that returns a gboolean runs again while it returns
// G_SOURCE_CONTINUE. The callable is destroyed with the source.
//
//   guint id = glib::timeout(std::chrono::milliseconds(100), [weak] { ... });  // g_source_remove(id)
//   GSource* source = glib::timeout_source(delay, fire);                         // attach it yourself
#pragma once

#include <glib.h>

#include <chrono>
#include <type_traits>
#include <utility>

namespace nimbet::glib {

namespace detail {
template <class F>
GSource* with_callback(GSource* source, F f) {
  g_source_set_callback(
      source,
      +[](gpointer data) -> gboolean {
        auto& fn = *static_cast<F*>(data);
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
          fn();
          return G_SOURCE_REMOVE;
        } else {
          return fn();
        }
      },
      new F(std::move(f)), +[](gpointer data) { delete static_cast<F*>(data); });
  return source;
}

inline guint attach_to_default(GSource* source) {
  const guint id = g_source_attach(source, nullptr);
  g_source_unref(source);
  return id;
}
}  // namespace detail

// A new timeout source at default priority, not attached yet; the caller owns it.
template <class F>
GSource* timeout_source(std::chrono::milliseconds interval, F f) {
  return detail::with_callback(g_timeout_source_new(static_cast<guint>(interval.count())), std::move(f));
}

// A timeout on the default main context at default priority; its id removes it.
template <class F>
guint timeout(std::chrono::milliseconds interval, F f) {
  return detail::attach_to_default(timeout_source(interval, std::move(f)));
}

// The same counted in whole seconds, which GLib may bunch with other such timeouts.
template <class F>
guint timeout_seconds(std::chrono::seconds interval, F f) {
  return detail::attach_to_default(
      detail::with_callback(g_timeout_source_new_seconds(static_cast<guint>(interval.count())), std::move(f)));
}

}  // namespace nimbet::glib
