// The sync pass: pulls the account's change feed from "/sync" page after page, starting at the
// store's cursor, and applies every page to the store in one transaction. One pass runs at a time;
// calls that arrive meanwhile make the running pass run one more cycle.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/enums.hpp"
#include "api/sync.hpp"
#include "error.hpp"
#include "store/records.hpp"
#include "task/task.hpp"

namespace nimbet {

class Nimbet;

// The right to run the pass, taken by a compare-and-swap of `sync_running` from 0 to 1. Releasing
// it (also by dropping it) stores 0 only while it is held.
class SyncGuard {
 public:
  // A held guard, or nullopt when another pass holds `running` (which is then left as it is).
  static std::optional<SyncGuard> try_start(std::atomic<std::uint8_t>& running);

  SyncGuard(SyncGuard&& o) noexcept : running_(o.running_), held_(std::exchange(o.held_, false)) {}
  SyncGuard& operator=(SyncGuard&&) = delete;
  SyncGuard(const SyncGuard&) = delete;
  ~SyncGuard() { release(); }

  bool held() const { return held_; }
  void release();

 private:
  explicit SyncGuard(std::atomic<std::uint8_t>& running) : running_(&running), held_(true) {}
  std::atomic<std::uint8_t>* running_;
  bool held_;
};

// One page of the change feed as the pass hands it on.
struct SyncPage {
  StoreSyncMeta meta;
  std::vector<StoreOp> ops;
  std::string cursor;
  std::optional<api::NextPull> next_pull;
  bool reset = false;

  static SyncPage from_response(api::SyncResponse response);
};

struct SyncEvent {
  struct Start {};
  struct PageFetched {
    SyncPage page;
    std::optional<std::string> fetch_cursor;  // the cursor the fetch was made with
  };
  struct FetchFailed {};
  struct CursorRejected {};
  std::variant<Start, PageFetched, FetchFailed, CursorRejected> value;
};

struct SyncStep {
  struct Fetch {
    std::optional<std::string> cursor;
  };
  struct Apply {
    SyncPage page;
  };
  struct Reset {};
  std::variant<Fetch, Apply, Reset> value;
};

// Decides, event by event, which steps come next; no input or output of its own.
class SyncPlanner {
 public:
  explicit SyncPlanner(std::optional<std::string> cursor) : cursor_(std::move(cursor)) {}

  std::vector<SyncStep> handle(SyncEvent event);

  const std::optional<std::string>& cursor() const { return cursor_; }
  bool fetching() const { return fetching_; }
  bool more_wanted() const { return more_wanted_; }

 private:
  std::optional<std::string> cursor_;
  bool fetching_ = false;
  bool more_wanted_ = false;
};

// The `when` of the last page's next_pull; routinely when another pass was running or the account
// was reset during the cycle.
using SyncOutcome = std::optional<api::NextPullWhen>;

// At most this many page requests per cycle.
inline constexpr int max_sync_pages = 300;

// Runs a pass, or folds this call into the running one.
Task<NimbetResult<SyncOutcome>> sync_pass(std::shared_ptr<Nimbet> core);

}  // namespace nimbet
