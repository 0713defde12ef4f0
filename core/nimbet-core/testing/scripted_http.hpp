// A scripted HTTP transport: every request is logged; scripted answers are given to requests in
// arrival order, and a request without one (or with a held answer) waits until the test releases
// it. Several requests may be in flight.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "task/completion.hpp"
#include "transport.hpp"

namespace nimbet::testing {

HttpResponse json_response(std::uint16_t status, std::string body, HeaderList extra = {});

class ScriptedHttp final : public HttpTransport {
 public:
  Task<HttpResult> execute(HttpRequest request) override;

  // Answers for the next requests, in order.
  void push(HttpResult answer);
  void push_json(std::uint16_t status, std::string body, HeaderList extra = {});
  // The next request waits for `release`.
  void push_hold();

  const std::vector<HttpRequest>& requests() const { return requests_; }
  const HttpRequest& request(std::size_t i) const { return requests_.at(i); }
  // Requests that wait for an answer (held or unscripted) and whose caller still waits.
  std::size_t waiting() const;
  // Answers waiting request number `i` (index into requests()). False when it is not waiting.
  bool release(std::size_t i, HttpResult answer);
  // Answers the earliest waiting request.
  bool release_next(HttpResult answer);
  // Whether the caller of request `i` gave up (its task was destroyed) before an answer.
  bool abandoned(std::size_t i) const;

 private:
  struct Slot {
    std::optional<HttpResult> answer;  // nullopt: hold
  };
  std::deque<Slot> script_;
  std::vector<HttpRequest> requests_;
  std::vector<Completer<HttpResult>> completers_;
  std::vector<bool> answered_;
};

}  // namespace nimbet::testing
