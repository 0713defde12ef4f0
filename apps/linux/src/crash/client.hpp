// The crash-report client: its settings, the before-send hook, error reports queued for the
// sending thread, and the upload of crash records left by an earlier run.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "crash/dsn.hpp"
#include "crash/event.hpp"
#include "crash/sender.hpp"

namespace nimbet::crash {

struct ClientOptions {
  std::string dsn;  // empty or not a valid endpoint: the client does not start
  std::string release;
  std::string environment;
  std::function<void(Event&)> before_send;  // called on every report just before it is sent
  std::string crash_folder;                 // where crash records go; empty: no crash handler
  std::chrono::milliseconds flush_limit{2000};
  std::size_t queue_capacity = 32;
};

class Client {
 public:
  // Installs the crash handler, starts the sending thread and queues the upload of the crash
  // records found in the folder. Null when the endpoint is empty or invalid: nothing is sent.
  static std::unique_ptr<Client> start(ClientOptions options);

  // Waits at most the flush limit for queued reports, then stops the sending thread.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Queues one report with this message at this level; never waits, drops it when the queue is
  // full.
  void capture_message(std::string_view level, std::string message);

 private:
  Client(ClientOptions options, Dsn dsn);
  std::vector<std::string> headers() const;
  void send(Sender& sender, Event event) const;
  void upload_crash_records(Sender& sender) const;

  ClientOptions options_;
  Dsn dsn_;
  DeviceContext device_;
  std::unique_ptr<Sender> sender_;
};

}  // namespace nimbet::crash
