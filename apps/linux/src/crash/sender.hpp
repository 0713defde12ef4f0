// The crash-report client's one sending thread: a bounded queue of jobs run in order, and the
// HTTPS POST those jobs use (libcurl with the program's TLS recipe). Nothing here ever blocks the
// caller of `post_job` and no failure leaves this class.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nimbet::crash {

// What became of one upload.
enum class Delivery {
  Accepted,  // the service took it (2xx)
  Refused,   // the service will never take it (4xx other than 429)
  Failed,    // no answer, a server error or a rate limit: worth trying again another time
};

class Sender {
 public:
  using Job = std::function<void(Sender&)>;

  // `capacity` bounds the jobs waiting; later ones are dropped while the queue is full.
  explicit Sender(std::size_t capacity);
  ~Sender();  // stops at once, like `stop`
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // Queues a job for the sending thread; false when it was dropped (queue full or stopped).
  bool post_job(Job job);

  // Waits until every queued job has run or `limit` passed; true when the queue ran empty.
  bool flush(std::chrono::milliseconds limit);

  // Ends the thread: a transfer in flight is abandoned, queued jobs are dropped. Idempotent.
  void stop();

  // For jobs, on the sending thread: one POST, at most 10 s to connect and 30 s in all, ended
  // early by `stop`.
  Delivery post(const std::string& url, const std::vector<std::string>& headers, const std::string& body);

  // True once `stop` was called; long jobs check it between steps.
  bool stopping() const;

 private:
  struct Curl;
  void run();

  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool busy_ = false;
  bool stopping_ = false;
  std::unique_ptr<Curl> curl_;
  std::thread thread_;
};

}  // namespace nimbet::crash
