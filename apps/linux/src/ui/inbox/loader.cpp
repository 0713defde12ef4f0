// The inbox loader's worker thread and its hand-over to the main loop.
#include "ui/inbox/loader.hpp"

#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace nimbet::ui {

struct InboxLoader::Shared {
  std::shared_ptr<Inbox> inbox;
  std::optional<StoreReader> reader;
  Deliver deliver;  // called on the main context only
  std::function<void()> after_load;

  std::mutex mutex;
  std::condition_variable wake;
  std::optional<Job> waiting;
  std::vector<std::shared_ptr<const void>> garbage;
  bool stopped = false;
  std::atomic<bool> delivering{true};
};

namespace {

constexpr int kIdlePriority = 200;
constexpr std::chrono::milliseconds kGarbageDelay{200};

using Shared = InboxLoader::Shared;

struct Delivery {
  std::shared_ptr<Shared> shared;
  InboxLoader::Outcome outcome;
};

// Runs on the main context.
gboolean deliver(gpointer data) {
  auto* d = static_cast<Delivery*>(data);
  if (d->shared->delivering.load()) d->shared->deliver(std::move(d->outcome));
  return G_SOURCE_REMOVE;
}

InboxLoader::Outcome run(Shared& s, const InboxLoader::Job& job) {
  InboxLoader::Outcome out;
  out.generation = job.generation;
  out.clock = job.clock;
  // Taken before anything is read: whatever the store changes after this is applied to the listing
  // again, which leaves a row the listing already shows as it is.
  out.bounds = s.inbox->day_bounds();
  out.told = s.inbox->changes_told();
  std::optional<InboxIndex> index;
  // The shown listing and the rows the changes since touched, when those changes say which.
  if (job.shown) {
    const auto& shown = *job.shown;
    auto made = s.inbox->index_after(*shown.index, shown.listing->ids, shown.bounds, shown.told, &*s.reader);
    out.failed = !made;
    if (!made) return out;
    if (*made) {
      index = std::move((*made)->first);
      out.told = (*made)->second;
    }
  }
  if (!index) {
    auto read = s.inbox->index(&*s.reader);
    out.failed = !read;
    if (!read) return out;
    index = std::move(*read);
  }
  if (s.after_load) s.after_load();
  std::vector<std::int64_t> held;
  held.reserve(job.held.size());
  for (const auto& r : job.held) held.push_back(r.id);
  auto fresh = s.inbox->rows(held, &*s.reader);
  out.failed = !fresh;
  if (!fresh) return out;
  auto listing = std::make_shared<const Listing>(listing_of(std::move(*index)));
  if (job.shown && *job.shown->index == *index && *job.shown->listing == *listing &&
      renders_alike(job.shown->clock, job.clock) && *fresh == job.held) {
    return out;
  }
  if (job.shown) {
    const bool same_read_state = job.shown->index->read_watermark == index->read_watermark;
    out.changes =
        ChangesFrom{job.shown->listing, listing_changes(*job.shown->listing, *listing, same_read_state)};
  }
  out.listing = std::move(listing);
  out.fresh = std::move(*fresh);
  out.page = std::make_shared<const InboxPage>(page_without_rows(*index));
  out.index = std::make_shared<const InboxIndex>(std::move(*index));
  return out;
}

// For a job whose filter differs from the one shown: the first rows of the new listing, which one
// short query reads long before the whole listing is counted.
std::optional<InboxLoader::Outcome> first_rows(Shared& s, const InboxLoader::Job& job) {
  if (!job.shown || s.inbox->filter() == job.shown->index->filter) return std::nullopt;
  auto head = s.inbox->head(InboxLoader::kFirstRows, &*s.reader);
  // An empty start says nothing yet of which empty state the listing shows.
  if (!head || head->state != InboxPageState::Rows) return std::nullopt;
  InboxLoader::Outcome out;
  out.generation = job.generation;
  out.clock = job.clock;
  out.first_rows = true;
  out.listing = std::make_shared<const Listing>(listing_of(*head));
  out.page = std::make_shared<const InboxPage>(std::move(*head));
  return out;
}

// Hands the outcome to the main context through an idle source, never `g_main_context_invoke`: that
// runs the callback right here whenever this thread can acquire the context, which it can while the
// main thread is between iterations.
void post(const std::shared_ptr<Shared>& shared, InboxLoader::Outcome outcome) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, kIdlePriority);
  g_source_set_callback(source, deliver, new Delivery{shared, std::move(outcome)},
                        +[](gpointer d) { delete static_cast<Delivery*>(d); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

// Whether the worker is to drop what it is on: stopped, or a later job waits.
bool superseded(Shared& s) {
  std::lock_guard lock(s.mutex);
  return s.stopped || s.waiting.has_value();
}

void work(std::shared_ptr<Shared> shared) {
  auto& s = *shared;
  for (;;) {
    InboxLoader::Job job;
    std::vector<std::shared_ptr<const void>> garbage;
    {
      // Garbage waits until the main loop is likely done drawing what replaced it: freeing a large
      // page competes with the frame for the allocator and the memory map.
      std::unique_lock lock(s.mutex);
      if (!s.wake.wait_for(lock, kGarbageDelay, [&] { return s.stopped || s.waiting; })) {
        garbage.swap(s.garbage);
        lock.unlock();
        garbage.clear();
        lock.lock();
        s.wake.wait(lock, [&] { return s.stopped || s.waiting || !s.garbage.empty(); });
      }
      if (s.stopped) break;
      if (!s.waiting) continue;
      job = std::move(*s.waiting);
      s.waiting.reset();
      garbage.swap(s.garbage);
    }
    garbage.clear();
    if (auto first = first_rows(s, job)) {
      // A later job waits (or the loader stopped): this result is already out of date.
      if (superseded(s)) continue;
      post(shared, std::move(*first));
    }
    auto outcome = run(s, job);
    if (superseded(s)) continue;
    post(shared, std::move(outcome));
  }
  // The thread's last references: the store's side connection closes here, off the main loop.
}

}  // namespace

InboxLoader::InboxLoader(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

std::shared_ptr<InboxLoader> InboxLoader::start(std::shared_ptr<Inbox> inbox, StoreReader reader, Deliver deliver,
                                                std::function<void()> after_load) {
  auto shared = std::make_shared<Shared>();
  shared->inbox = std::move(inbox);
  shared->reader.emplace(std::move(reader));
  shared->deliver = std::move(deliver);
  shared->after_load = std::move(after_load);
  std::thread(work, shared).detach();
  return std::make_shared<InboxLoader>(std::move(shared));
}

InboxLoader::~InboxLoader() { stop(); }

void InboxLoader::submit(Job job) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->waiting = std::move(job);
  }
  shared_->wake.notify_one();
}

void InboxLoader::discard(std::shared_ptr<const void> garbage) {
  if (!garbage) return;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->garbage.push_back(std::move(garbage));
  }
  shared_->wake.notify_one();
}

void InboxLoader::stop() {
  shared_->delivering.store(false);
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopped) return;
    shared_->stopped = true;
    shared_->waiting.reset();
  }
  // A query over a long history ends early, so the thread is gone soon after the window.
  shared_->reader->interrupt();
  shared_->wake.notify_one();
}

}  // namespace nimbet::ui
