/*
 * Lets a test answer HTTP requests by hand. execute logs a request under an index shared by three
 * parallel vectors, then takes the front script slot if there is one; without an answer there, the
 * coroutine stays suspended until release completes it. Answered and cancelled requests stop
 * counting as waiting but keep their index.
 */
#include "scripted_http.hpp"

namespace nimbet::testing {

HttpResponse json_response(std::uint16_t status, std::string body, HeaderList extra) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("content-type", "application/json");
  for (auto& h : extra) r.headers.push_back(std::move(h));
  r.body = std::move(body);
  return r;
}

Task<HttpResult> ScriptedHttp::execute(HttpRequest request) {
  Completion<HttpResult> done;
  std::size_t index = requests_.size();
  requests_.push_back(std::move(request));
  completers_.push_back(done.completer());
  answered_.push_back(false);
  if (!script_.empty()) {
    Slot slot = std::move(script_.front());
    script_.pop_front();
    // A hold slot is used up just as an answer is, so it delays exactly one request.
    if (slot.answer) {
      answered_[index] = true;
      completers_[index].complete(std::move(*slot.answer));
    }
  }
  co_return co_await done;
}

void ScriptedHttp::push(HttpResult answer) { script_.push_back(Slot{std::move(answer)}); }

void ScriptedHttp::push_json(std::uint16_t status, std::string body, HeaderList extra) {
  push(json_response(status, std::move(body), std::move(extra)));
}

void ScriptedHttp::push_hold() { script_.push_back(Slot{std::nullopt}); }

std::size_t ScriptedHttp::waiting() const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < completers_.size(); ++i) n += (!answered_[i] && !completers_[i].cancelled()) ? 1 : 0;
  return n;
}

bool ScriptedHttp::release(std::size_t i, HttpResult answer) {
  // An unknown index, a second answer or a caller that gave up yields false and changes nothing.
  if (i >= completers_.size() || answered_[i] || completers_[i].cancelled()) return false;
  answered_[i] = true;
  completers_[i].complete(std::move(answer));
  return true;
}

bool ScriptedHttp::release_next(HttpResult answer) {
  for (std::size_t i = 0; i < completers_.size(); ++i) {
    if (!answered_[i] && !completers_[i].cancelled()) return release(i, std::move(answer));
  }
  return false;
}

// at() throws std::out_of_range for an index that has not been logged.
bool ScriptedHttp::abandoned(std::size_t i) const { return !answered_.at(i) && completers_.at(i).cancelled(); }

}  // namespace nimbet::testing
