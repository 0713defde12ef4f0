// Loads inbox pages and works out the list's splices on a thread of its own, through a side reader of
// the store, so that a store change or a keystroke costs the main loop only the splices. Jobs do not
// queue: a job submitted while another waits replaces it, and a result is handed over only while no
// later job waits. Results reach the main context through an idle callback; after `stop` none does.
//
//   auto loader = InboxLoader::start(inbox, std::move(reader), [](InboxLoader::Outcome o) { ... });
//   loader->submit({.generation = ++n, .clock = clock, .items = inbox_pane::list_items(pane)});
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "inbox.hpp"
#include "ui/day_clock.hpp"
#include "ui/inbox/plan.hpp"

namespace nimbet::ui {

class InboxLoader {
 public:
  struct Job {
    std::uint64_t generation = 0;
    DayClock clock;
    // The page shown and the clock it was rendered with, if any: a page equal to it, rendered alike,
    // yields nothing.
    std::shared_ptr<const InboxPage> shown;
    std::optional<DayClock> shown_clock;
    // What the list holds: the base of the plan.
    std::shared_ptr<const ListItems> items;
  };
  struct Outcome {
    std::uint64_t generation = 0;
    // None when the page did not load or nothing visible changed.
    std::shared_ptr<const InboxPage> page;
    bool failed = false;  // the page did not load
    DayClock clock;
    ListPlan plan;
  };
  using Deliver = std::function<void(Outcome)>;

  // `deliver` runs on the default main context. `after_load`, when given, runs on the worker after
  // each page was read (a seam for tests that need a store change to land during a refresh).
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
