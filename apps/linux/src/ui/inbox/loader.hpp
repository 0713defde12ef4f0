// Reads the inbox's listing (the ids in day sections, the facets and counts) on a thread of its own,
// through a side reader of the store, with fresh records of the rows the list has rendered, so that a
// store change or a keystroke costs the main loop only the changes of the rows it shows. A store change
// told row by row costs the worker the rows it touched: the next listing is made from the one shown,
// and the changes of the list model from one to the other are worked out here too. Jobs do not
// queue: a job submitted while another waits replaces it, and a result is handed over only while no
// later job waits. Results reach the main context through an idle callback; after `stop` none does.
//
//   auto loader = InboxLoader::start(inbox, std::move(reader), [](InboxLoader::Outcome o) { ... });
//   loader->submit({.generation = ++n, .clock = clock, .held = inbox_pane::held_records(pane)});
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "inbox.hpp"
#include "ui/day_clock.hpp"
#include "ui/inbox/listing.hpp"

namespace nimbet::ui {

class InboxLoader {
 public:
  // More rows than a first frame shows at any window height.
  static constexpr std::size_t kFirstRows = 64;

  // A listing read or made on the worker: its index without the ids (`Outcome::index`), its list
  // (`Outcome::listing`, which holds the ids), the day bounds it was read for and the number of
  // store changes told to the inbox model that it is up to date with.
  struct Shown {
    std::shared_ptr<const InboxIndex> index;
    std::shared_ptr<const Listing> listing;
    std::optional<DayBounds> bounds;
    std::uint64_t told = 0;
    DayClock clock;
  };
  struct Job {
    std::uint64_t generation = 0;
    DayClock clock;
    // The listing shown, if any, and the records the list's rendered rows were made from: the next
    // listing is made from it and the rows the store changes since touched, and an equal listing,
    // rendered alike, with the same records, yields nothing.
    std::optional<Shown> shown;
    std::vector<NotificationRecord> held;
  };
  struct Outcome {
    std::uint64_t generation = 0;
    // None when the listing did not load or nothing visible changed; without its ids, which
    // `listing` holds.
    std::shared_ptr<const InboxIndex> index;
    // What the window shows of it beside the list: the page without its rows.
    std::shared_ptr<const InboxPage> page;
    bool failed = false;  // the page did not load
    DayClock clock;
    std::shared_ptr<const Listing> listing;
    // The changes to `listing` from the one shown, when there was one.
    std::optional<ChangesFrom> changes;
    std::optional<DayBounds> bounds;
    std::uint64_t told = 0;
    // The current records of the held rows still listed.
    std::vector<NotificationRecord> fresh;
    // Only the first rows of a new filter's listing, in `page` (without facets or counts) and in
    // `listing`: the whole listing follows in an outcome of the same generation.
    bool first_rows = false;
  };
  using Deliver = std::function<void(Outcome)>;

  // `deliver` runs on the default main context. `after_load`, when given, runs on the worker after
  // each listing was read (a seam for tests that need a store change to land during a refresh).
  static std::shared_ptr<InboxLoader> start(std::shared_ptr<Inbox> inbox, StoreReader reader, Deliver deliver,
                                            std::function<void()> after_load = {});
  ~InboxLoader();

  void submit(Job job);
  // Lets go of what the main loop no longer needs (an old page, old items) on the worker, where
  // freeing a large history costs the main loop nothing.
  void discard(std::shared_ptr<const void> garbage);
  // Nothing is delivered from now on; the worker ends after the job it is on.
  void stop();

  struct Shared;
  explicit InboxLoader(std::shared_ptr<Shared> shared);

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace nimbet::ui
