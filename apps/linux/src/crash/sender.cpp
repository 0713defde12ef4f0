// The sending thread and its libcurl uploads.
#include "crash/sender.hpp"

#include <curl/curl.h>

#include <optional>

#include "curl_tls.hpp"

namespace nimbet::crash {

struct Sender::Curl {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::optional<transport::TlsConfig> tls;
  bool tls_loaded = false;

  Curl() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi = curl_multi_init();
    easy = curl_easy_init();
  }
  // Loads the trust anchors on first use, on the sending thread, so that start-up does not wait.
  const transport::TlsConfig* tls_config() {
    // Marked as loaded before the attempt, so a failure is not retried: `tls` stays empty and each
    // later `post` returns Failed.
    if (!tls_loaded) {
      tls_loaded = true;
      if (auto t = transport::tls_client_config()) tls = std::move(*t);
    }
    return tls ? &*tls : nullptr;
  }
  ~Curl() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }

  static std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }
};

Sender::Sender(std::size_t capacity) : capacity_(capacity), curl_(std::make_unique<Curl>()) {
  thread_ = std::thread([this] { run(); });
}

Sender::~Sender() { stop(); }

bool Sender::post_job(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || jobs_.size() >= capacity_) return false;
    jobs_.push_back(std::move(job));
  }
  // Wakes all, since the sending thread and callers of `flush` wait on the same condition; a
  // single wake-up could reach the wrong one.
  changed_.notify_all();
  return true;
}

bool Sender::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough, since a job leaves it before it runs. The second test tells a
  // finished queue from a wake-up by `stop` with a job still running. Inside a job `busy_` is
  // true, so calling this there would wait in vain.
  return changed_.wait_for(lock, limit, [&] { return stopping_ || (jobs_.empty() && !busy_); }) &&
         jobs_.empty() && !busy_;
}

void Sender::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  changed_.notify_all();
  // The condition wakes an idle thread, this call one waiting in `curl_multi_poll`. The join means
  // a job must not call `stop` itself.
  if (curl_->multi) curl_multi_wakeup(curl_->multi);
  if (thread_.joinable()) thread_.join();
}

bool Sender::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void Sender::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      // Set under the same lock as the pop, so `flush` never sees an empty queue and an idle
      // thread while a job is about to start.
      busy_ = true;
    }
    try {
      job(*this);
    } catch (...) {
      // A report that cannot be made is dropped; the program never hears of it.
    }
    {
      std::lock_guard lock(mutex_);
      busy_ = false;
    }
    changed_.notify_all();
  }
}

Delivery Sender::post(const std::string& url, const std::vector<std::string>& headers,
                      const std::string& body) {
  Curl& c = *curl_;
  const transport::TlsConfig* tls = c.tls_config();
  if (!c.multi || !c.easy || !tls || stopping()) return Delivery::Failed;
  CURL* e = c.easy;
  curl_easy_reset(e);
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, opt, value);
  };
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  // An empty value removes the header libcurl may add for larger bodies, which would hold the body
  // back for a 100 Continue reply.
  list = curl_slist_append(list, "Expect:");
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  set(CURLOPT_TIMEOUT_MS, 30000L);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  if (rc == CURLE_OK) rc = transport::apply_curl_tls(e, *tls);
  set(CURLOPT_HTTPHEADER, list);
  set(CURLOPT_POST, 1L);
  set(CURLOPT_POSTFIELDS, body.data());
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  set(CURLOPT_WRITEFUNCTION, &Curl::discard);

  Delivery result = Delivery::Failed;
  if (rc == CURLE_OK && curl_multi_add_handle(c.multi, e) == CURLM_OK) {
    bool done = false;
    CURLcode outcome = CURLE_OK;
    while (!done && !stopping()) {
      int running = 0;
      if (curl_multi_perform(c.multi, &running) != CURLM_OK) break;
      int queued = 0;
      while (CURLMsg* m = curl_multi_info_read(c.multi, &queued)) {
        if (m->msg == CURLMSG_DONE && m->easy_handle == e) {
          done = true;
          outcome = m->data.result;
        }
      }
      if (!done && curl_multi_poll(c.multi, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
    }
    // Also ends an abandoned transfer, and frees the handle to be added again by the next `post`.
    curl_multi_remove_handle(c.multi, e);
    if (done && outcome == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
      // 204 gives Accepted and 413 Refused; 429, 503 and a redirect such as 302, which is not
      // followed, stay Failed.
      if (status >= 200 && status < 300) {
        result = Delivery::Accepted;
      } else if (status >= 400 && status < 500 && status != 429) {
        result = Delivery::Refused;
      }
    }
  }
  // libcurl does not copy the list, so it is freed only after the handle has left the transfer.
  curl_slist_free_all(list);
  return result;
}

}  // namespace nimbet::crash
