// A scripted OpenURI portal on the test's session bus, in this process: it owns
// org.freedesktop.portal.Desktop on a connection of its own, served by a thread of its own (the
// toolkit asks it synchronously too), records every OpenURI call and every Close of a request, and
// answers as the test says.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nimbet::testing {

class FakeOpenUriPortal {
 public:
  enum class Answer : std::uint8_t { Respond, Refuse, Never };

  FakeOpenUriPortal();
  ~FakeOpenUriPortal();
  FakeOpenUriPortal(const FakeOpenUriPortal&) = delete;
  FakeOpenUriPortal& operator=(const FakeOpenUriPortal&) = delete;

  static constexpr const char* kRefusal = "no handler is set for this address";

  // Respond: a Response with the code; Refuse: a D-Bus error with `kRefusal` as its message; Never:
  // the request stays open until the caller closes it.
  void script(Answer answer, std::uint32_t code = 0);
  // Every OpenURI call's address, in order, and the request paths that were closed.
  std::vector<std::string> uris() const;
  std::vector<std::string> closed() const;
  // Returns once every answer the portal gave before now has been handled on the default main
  // context (a round trip on the session connection, then the context run until idle).
  void settle();
  // Back to answering with code 0, nothing recorded.
  void reset();

 private:
  static void on_call(GDBusConnection*, const char* sender, const char* path, const char* interface,
                      const char* method, GVariant* params, GDBusMethodInvocation* invocation, gpointer self);

  void serve();

  mutable std::mutex mutex_;
  Answer answer_ = Answer::Respond;
  std::uint32_t code_ = 0;
  std::vector<std::string> uris_;
  std::vector<std::string> closed_;

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::atomic<bool> ready_{false};
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint portal_object_ = 0;
  std::vector<guint> request_objects_;  // the portal thread's own
};

// The portal of the test program, made before GTK starts.
FakeOpenUriPortal& openuri_portal();

}  // namespace nimbet::testing
