// A scripted Secret portal on the private session bus, in this process: it owns
// org.freedesktop.portal.Desktop on a connection of its own, answers RetrieveSecret as the next
// script says, and records the calls and the Close requests it sees.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace nimbet::testing {

struct SecretScript {
  // Written into the pipe after the Response, one piece per `gap`.
  std::vector<std::string> pieces = {std::string(64, 's')};
  std::chrono::milliseconds gap{0};
  bool close_pipe = true;
  // The codes of the Response signals sent, in order; empty: no Response.
  std::vector<std::uint32_t> responses = {0};
  // Sends the Responses before the method reply.
  bool respond_before_reply = false;
  // Sends a Response of the wrong shape instead.
  bool malformed = false;
  // Answers the call with an error.
  bool refuse_call = false;
  // Exports the request object, so that Close reaches it.
  bool serve_close = true;
};

class FakeSecretPortal {
 public:
  FakeSecretPortal();
  ~FakeSecretPortal();
  FakeSecretPortal(const FakeSecretPortal&) = delete;
  FakeSecretPortal& operator=(const FakeSecretPortal&) = delete;

  // Scripts for the next calls in order; the last one repeats.
  void script(std::vector<SecretScript> scripts);
  // Forgets the calls seen and closes every pipe still held.
  void reset();

  struct Call {
    std::string sender;
    std::string token;
  };
  const std::vector<Call>& calls() const { return calls_; }
  const std::vector<std::string>& closed() const { return closed_; }
  // True when every scripted piece was written.
  bool written_all() const { return writes_pending_ == 0; }

 private:
  static void on_call(GDBusConnection*, const char* sender, const char* path, const char* interface,
                      const char* method, GVariant* params, GDBusMethodInvocation* invocation, gpointer self);
  void handle(const char* sender, GVariant* params, GDBusMethodInvocation* invocation);
  void respond(const std::string& sender, const std::string& path, const SecretScript& s);
  void write_pieces(int fd, const SecretScript& s);
  void export_request(const std::string& path);

  GDBusConnection* connection_ = nullptr;
  guint object_ = 0;
  std::vector<guint> request_objects_;
  std::deque<SecretScript> scripts_;
  SecretScript last_;
  std::vector<Call> calls_;
  std::vector<std::string> closed_;
  std::vector<int> open_fds_;
  std::vector<guint> timers_;
  int writes_pending_ = 0;
};

// The scripted portal of the test program's environment.
FakeSecretPortal& fake_portal();

}  // namespace nimbet::testing
