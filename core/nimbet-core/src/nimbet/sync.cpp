/*
 * Pulls pages of changes into the local store. sync_pass holds the guard and repeats run_cycle,
 * run_cycle does the requests and store writes, and SyncPlanner, which does neither, answers each
 * event with the steps to carry out next. A fetched page goes through SyncPage::from_response into
 * a PageFetched event and comes back as an Apply step, unless the page asks for a reset. The
 * session epoch read before a cycle is compared again at each write, so a page fetched under an
 * older epoch is dropped.
 */
#include "nimbet/sync.hpp"

#include <format>
#include <mutex>
#include <utility>

#include "endpoints.hpp"
#include "nimbet.hpp"
#include "nimbet_state.hpp"
#include "nimbet/exchange.hpp"
#include "requests.hpp"
#include "responses.hpp"
#include "url.hpp"

namespace nimbet {

namespace {

// Joins one lambda per alternative into a single visitor. There is no catch-all, so adding a
// SyncStep or SyncEvent alternative without a lambda for it stops the build.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Ends a pass however it ends (also when its task is destroyed): the guard is released, then the
// syncing flag cleared and, for a pass that came to an end, whether it failed recorded.
struct PassScope {
  std::shared_ptr<Nimbet> core;
  std::optional<SyncGuard> guard;
  // Written after each cycle, so it is empty only when the pass is dropped before its first cycle
  // ends.
  std::optional<bool> failed;
  PassScope(std::shared_ptr<Nimbet> c, SyncGuard g) : core(std::move(c)), guard(std::move(g)) {}
  PassScope(const PassScope&) = delete;
  PassScope& operator=(const PassScope&) = delete;
  ~PassScope() {
    if (guard) guard->release();
    core->state().sync_finished(failed);
  }
};

enum class Write : std::uint8_t { Done, EpochMoved };

// Applies one page under the reset lock while the session epoch is still `epoch`; the store's
// listeners are told after the lock is released.
std::expected<Write, StoreError> apply_page(Nimbet& core, std::uint64_t epoch, const SyncPage& page) {
  bool tell = false;
  {
    std::lock_guard lock(core.state().reset_lock);
    // Compared with the lock already held: a reset that takes the same lock to wipe the store
    // cannot slip in between this check and the write.
    if (core.state().session_epoch.load() != epoch) return Write::EpochMoved;
    auto r = core.state().store->apply_sync_page_quiet(page.ops, page.cursor, page.meta);
    if (!r) return std::unexpected(r.error());
    tell = *r;
  }
  if (tell) core.state().store->notify();
  return Write::Done;
}

// Wipes the local copy under the reset lock while the session epoch is still `epoch`; the store's
// listeners are told after the lock is released.
std::expected<Write, StoreError> reset_sync(Nimbet& core, std::uint64_t epoch) {
  {
    std::lock_guard lock(core.state().reset_lock);
    if (core.state().session_epoch.load() != epoch) return Write::EpochMoved;
    if (auto r = core.state().store->wipe(); !r) return std::unexpected(r.error());
  }
  core.state().store->notify();
  return Write::Done;
}

Task<NimbetResult<SyncOutcome>> run_cycle(std::shared_ptr<Nimbet> core, std::uint64_t epoch) {
  auto token = co_await core->bearer_token();
  if (!token) co_return std::unexpected(std::move(token.error()));
  auto stored = core->state().store->cursor();
  if (!stored) co_return std::unexpected(NimbetError::from_store_error(stored.error()));

  SyncPlanner planner(std::move(*stored));
  auto steps = planner.handle({SyncEvent::Start{}});
  int pages = 0;
  SyncOutcome outcome = api::NextPullWhen::routinely;

  for (;;) {
    // The outer optional says whether a fetch is planned at all, the inner one whether it has a
    // cursor. Outer empty ends the cycle; outer set with inner empty requests the feed from its
    // beginning.
    std::optional<std::optional<std::string>> fetch;
    // The fetch is only noted here and sent after the loop, so a page is stored, or the local copy
    // wiped, before the next request goes out. A failed write ends the cycle without that request.
    for (auto& step : steps) {
      std::expected<Write, StoreError> written = Write::Done;
      std::visit(Overloaded{
                     [&](SyncStep::Fetch& f) { fetch = std::move(f.cursor); },
                     [&](SyncStep::Apply& a) { written = apply_page(*core, epoch, a.page); },
                     [&](SyncStep::Reset&) { written = reset_sync(*core, epoch); },
                 },
                 step.value);
      if (!written) co_return std::unexpected(NimbetError::from_store_error(written.error()));
      if (*written == Write::EpochMoved) co_return api::NextPullWhen::routinely;
    }
    if (!fetch) co_return outcome;

    // Counts requests, including those after a restart: the 300th is still sent, and wanting a
    // 301st ends the cycle with an error.
    if (++pages > max_sync_pages) {
      core->state().sync_cut_short.store(true);
      co_return std::unexpected(NimbetError::serialization_failure("sync exceeded the maximum page count"));
    }
    Endpoint endpoint = endpoints::sync;
    if (*fetch) endpoint.path = std::format("{}?cursor={}", endpoint.path, encode_cursor(**fetch));
    RequestSpec spec{.endpoint = std::move(endpoint), .bearer = *token};
    auto answer = co_await exchange(core->state().http, request_without_body(core->state().config, spec));
    if (!answer) {  // the request could not be built, or the transport failed
      planner.handle({SyncEvent::FetchFailed{}});
      co_return std::unexpected(std::move(answer.error()));
    }
    const HttpResponse& response = *answer;

    if (is_success_status(response.status)) {
      auto decoded = decode_success<api::SyncResponse>(response);
      if (!decoded) {
        planner.handle({SyncEvent::FetchFailed{}});
        co_return std::unexpected(std::move(decoded.error()));
      }
      // Has to come before the next line, which moves the response away.
      outcome = decoded->next_pull.when;
      SyncPage fetched = SyncPage::from_response(std::move(*decoded));
      steps = planner.handle({SyncEvent::PageFetched{std::move(fetched), std::move(*fetch)}});
      continue;
    }
    if (response.status == 401) {
      NimbetError error = decode_problem(response);
      core->reject_bearer(AuthFailure::Unauthorized, *token);
      planner.handle({SyncEvent::FetchFailed{}});
      co_return std::unexpected(std::move(error));
    }
    if (response.status >= 400 && response.status <= 499 && response.status != 429) {
      ProblemReading problem = read_problem(response);
      // Only a strict problem counts as a refused cursor and may lead to a wipe. With a cursor the
      // planner answers Reset and Fetch, and the loop goes round again; without one it answers
      // nothing, so refetch stays false and the error is returned.
      if (problem.strict) {
        steps = planner.handle({SyncEvent::CursorRejected{}});
        bool refetch = false;
        for (const auto& s : steps) refetch = refetch || std::holds_alternative<SyncStep::Fetch>(s.value);
        if (refetch) continue;  // start again from the beginning of the feed
      } else {
        planner.handle({SyncEvent::FetchFailed{}});
      }
      co_return std::unexpected(std::move(problem.error));
    }
    // What is left here includes 429 and the 5xx answers; the local copy and its cursor stay as
    // they are.
    NimbetError error = decode_problem(response);
    planner.handle({SyncEvent::FetchFailed{}});
    co_return std::unexpected(std::move(error));
  }
}

}  // namespace

std::optional<SyncGuard> SyncGuard::try_start(std::atomic<std::uint8_t>& running) {
  std::uint8_t idle = 0;
  // Acquire on success pairs with the release store in release(), so a new holder sees what the
  // previous pass wrote.
  if (!running.compare_exchange_strong(idle, 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
    return std::nullopt;
  }
  return SyncGuard(running);
}

void SyncGuard::release() {
  // Makes a second release harmless. sync_pass releases early and PassScope releases again at the
  // end; without this check the second call would clear the flag of a pass that started in
  // between.
  if (!held_) return;
  running_->store(0, std::memory_order_release);
  held_ = false;
}

SyncPage SyncPage::from_response(api::SyncResponse response) {
  SyncPage page;
  if (response.notification) {
    page.meta.read_watermark = response.notification->read_watermark;
    page.meta.delete_watermark = response.notification->delete_watermark;
    page.meta.min_id = response.notification->min_id;
  }
  page.ops.reserve(response.ops.size());
  for (auto& op : response.ops) {
    StoreOp s;
    if (op.notification) s.notification = NotificationRecord::from_api(*op.notification);
    s.entity = std::move(op.entity);
    s.op = std::move(op.op);
    s.id = op.id;
    page.ops.push_back(std::move(s));
  }
  page.cursor = std::move(response.cursor);
  page.next_pull = response.next_pull;
  page.reset = response.reset;
  return page;
}

std::vector<SyncStep> SyncPlanner::handle(SyncEvent event) {
  std::vector<SyncStep> steps;
  // The order of the steps matters: the wipe must precede the fetch from the start, or old records
  // would mix with the fresh feed.
  auto refetch_from_start = [&] {
    cursor_.reset();
    fetching_ = true;
    more_wanted_ = false;
    steps.push_back({SyncStep::Reset{}});
    steps.push_back({SyncStep::Fetch{std::nullopt}});
  };
  std::visit(Overloaded{
                 [&](SyncEvent::Start&) {
                   if (fetching_) {
                     more_wanted_ = true;
                     return;
                   }
                   fetching_ = true;
                   more_wanted_ = false;
                   steps.push_back({SyncStep::Fetch{cursor_}});
                 },
                 [&](SyncEvent::PageFetched& f) {
                   if (f.fetch_cursor != cursor_) return;  // an answer to an older fetch
                   if (f.page.reset) {
                     refetch_from_start();
                     return;
                   }
                   // The cursor and next_pull are read before the page is moved into the Apply
                   // step. For example, a page with cursor "b" and next_pull immediately gives
                   // Apply, then Fetch with "b".
                   cursor_ = f.page.cursor;
                   fetching_ = false;
                   bool now = f.page.next_pull && f.page.next_pull->when == api::NextPullWhen::immediately;
                   steps.push_back({SyncStep::Apply{std::move(f.page)}});
                   if (now || more_wanted_) {
                     fetching_ = true;
                     more_wanted_ = false;
                     steps.push_back({SyncStep::Fetch{cursor_}});
                   }
                 },
                 [&](SyncEvent::FetchFailed&) {
                   // The cursor is kept, so a later Start asks for the same page again.
                   fetching_ = false;
                   more_wanted_ = true;
                 },
                 [&](SyncEvent::CursorRejected&) {
                   // Without a cursor the fetch was already from the beginning, and starting over
                   // would only repeat the refused request.
                   if (!cursor_) {
                     fetching_ = false;
                     more_wanted_ = true;
                     return;
                   }
                   refetch_from_start();
                 },
             },
             event.value);
  return steps;
}

Task<NimbetResult<SyncOutcome>> sync_pass(std::shared_ptr<Nimbet> core) {
  // Raised before the guard is tried. If a pass is running with seen = 1, this makes the counter
  // 2, and that pass finds 2 != 1 after its cycle and runs another.
  core->state().sync_requests.fetch_add(1);
  auto guard = SyncGuard::try_start(core->state().sync_running);
  if (!guard) co_return api::NextPullWhen::routinely;  // the running pass sees the raised counter
  core->state().sync_started();
  PassScope scope(core, std::move(*guard));

  for (;;) {
    std::uint64_t seen = core->state().sync_requests.load(std::memory_order_acquire);
    std::uint64_t epoch = core->state().session_epoch.load();
    auto result = co_await run_cycle(core, epoch);
    scope.failed = !result;
    if (!result) co_return std::unexpected(std::move(result.error()));
    if (core->state().sync_requests.load(std::memory_order_acquire) != seen) continue;
    // Release first, then look again: a call that came in between is never lost.
    scope.guard->release();
    if (core->state().sync_requests.load(std::memory_order_acquire) == seen) co_return *result;
    auto again = SyncGuard::try_start(core->state().sync_running);
    if (!again) co_return *result;  // another caller took over
    // The old guard destroyed by emplace was released above and no longer holds the flag, so
    // replacing it does not clear the flag just taken.
    scope.guard.emplace(std::move(*again));
  }
}

}  // namespace nimbet
