// A small C++ layer over GLib/GObject: owning references, weak references, lambda signal
// handlers that hold only a weak reference to their object, and GError as a value.
//
//   auto store = glib::Ref<GListStore>::adopt(g_list_store_new(G_TYPE_OBJECT));
//   glib::WeakRef<NimbetInboxPane> weak(self);            // in a callback: if (auto p = weak.lock())
//   // A widget's handler on a longer-lived object: gone with whichever of the two goes first.
//   glib::connect<GListModel, guint, guint, guint>(G_LIST_MODEL(store.get()), "items-changed", self,
//       [](NimbetInboxPane* self, GListModel*, guint pos, guint removed, guint added) { ... });
#pragma once

#include <glib-object.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace nimbet::glib {

// An owning reference to a GObject (or subclass).
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller owns (a "transfer full" return value).
  static Ref adopt(T* p) { return Ref(p); }
  // Adds a reference of its own; floating references are sunk.
  static Ref share(T* p) {
    if (p) g_object_ref_sink(G_OBJECT(p));
    return Ref(p);
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) g_object_ref(G_OBJECT(p_));
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) g_object_unref(G_OBJECT(p_));
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* release() { return std::exchange(p_, nullptr); }

 private:
  explicit Ref(T* p) : p_(p) {}
  T* p_ = nullptr;
};

// A weak reference that can be copied into callbacks.
template <class T>
class WeakRef {
 public:
  WeakRef() = default;
  // The block is made with its own deleter so that `g_weak_ref_clear` runs when the last copy goes:
  // GLib keeps a pointer to it for as long as the object lives.
  explicit WeakRef(T* p) : w_(new GWeakRef{}, Clear{}) { g_weak_ref_init(w_.get(), p); }
  Ref<T> lock() const {
    if (!w_) return {};
    return Ref<T>::adopt(static_cast<T*>(g_weak_ref_get(w_.get())));
  }

 private:
  struct Clear {
    void operator()(GWeakRef* w) const {
      g_weak_ref_clear(w);
      delete w;
    }
  };
  std::shared_ptr<GWeakRef> w_{nullptr};
};

namespace detail {
template <class T, class... Args, class F>
gulong connect_weakly(T* obj, const char* signal, F f, GConnectFlags flags) {
  struct Data {
    WeakRef<T> weak;
    F fn;
  };
  auto* data = new Data{WeakRef<T>(obj), std::move(f)};
  using Ret = std::invoke_result_t<F&, T*, Args...>;
  auto trampoline = +[](T*, Args... args, gpointer user) -> Ret {
    auto* d = static_cast<Data*>(user);
    auto self = d->weak.lock();
    if (!self) {
      if constexpr (!std::is_void_v<Ret>) return Ret{};
      else return;
    }
    return d->fn(self.get(), args...);
  };
  return g_signal_connect_data(obj, signal, G_CALLBACK(trampoline), data,
                               +[](gpointer d, GClosure*) { delete static_cast<Data*>(d); }, flags);
}
}  // namespace detail

// Connects `f(T* self, args...)` to a signal of `obj`; `f` runs only while `obj` is alive, and
// the closure holds no strong reference to it. A receiver that is not `obj` is captured weakly by
// `f` (a `WeakRef`, or a `std::weak_ptr` for an object that is not a GObject).
template <class T, class... Args, class F>
gulong connect(T* obj, const char* signal, F f) {
  return detail::connect_weakly<T, Args...>(obj, signal, std::move(f), GConnectFlags{});
}

// The same, run after the signal's default handler and the handlers connected without "after".
template <class T, class... Args, class F>
gulong connect_after(T* obj, const char* signal, F f) {
  return detail::connect_weakly<T, Args...>(obj, signal, std::move(f), G_CONNECT_AFTER);
}

// Connects `f(R* receiver, T* obj, args...)` to a signal of `obj`, holding `receiver` weakly (the
// idea of `g_signal_connect_object`): the handler is disconnected when either object goes, so it
// never runs on a disposed receiver, and `receiver` is kept alive while `f` runs.
template <class T, class... Args, class R, class F>
gulong connect(T* obj, const char* signal, R* receiver, F f) {
  struct Data {
    R* receiver;
    F fn;
  };
  using Ret = std::invoke_result_t<F&, R*, T*, Args...>;
  auto trampoline = +[](T* self, Args... args, gpointer user) -> Ret {
    auto* d = static_cast<Data*>(user);
    return d->fn(d->receiver, self, args...);
  };
  GClosure* closure = g_cclosure_new(G_CALLBACK(trampoline), new Data{receiver, std::move(f)},
                                     +[](gpointer d, GClosure*) { delete static_cast<Data*>(d); });
  // Invalidated (and so disconnected) when `receiver` is disposed; refs it around each call.
  g_object_watch_closure(G_OBJECT(receiver), closure);
  return g_signal_connect_closure(obj, signal, closure, FALSE);
}

// A GError turned into a value: its message.
struct Error {
  GQuark domain = 0;
  int code = 0;
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

// Takes ownership of `err` (may be null) and returns it as a value.
inline Error take_error(GError* err) {
  Error e;
  if (err) {
    e = Error{err->domain, err->code, err->message ? err->message : ""};
    g_error_free(err);
  }
  return e;
}

}  // namespace nimbet::glib
