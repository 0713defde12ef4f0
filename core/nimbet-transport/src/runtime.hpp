// The process-wide asynchronous run time of the transport and `spawn_and_wait`, the one way every
// transport operation hands its work to it.
//
// The run time is one worker thread per processor core, each running its own Boost.Asio io_context
// (its own I/O and timer driver). It is built on first use and never shut down. An operation is an
// Asio coroutine started on a strand; strands are handed out over the workers in turn, and the work
// of one strand stays on its worker, so that its handlers never wait for one another on other
// threads nor hand the reactor from thread to thread. The core task that awaits the result is
// resumed on its own executor. Destroying the pending result emits terminal cancellation to the
// operation, whose result is then dropped.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "task/completion.hpp"
#include "task/eager.hpp"
#include "task/task.hpp"

namespace nimbet::transport {

namespace asio = boost::asio;

using Strand = asio::strand<asio::io_context::executor_type>;

class Runtime {
 public:
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // A strand on the next worker in turn.
  Strand make_strand() {
    return asio::make_strand(*contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()]);
  }
  std::size_t worker_count() const { return workers_.size(); }
  // Operations handed over by `spawn_and_wait` that have not ended yet.
  std::size_t operations_in_flight() const { return in_flight_.load(); }

  // Internal: counts an operation while it runs.
  void operation_started() { in_flight_.fetch_add(1); }
  void operation_ended() { in_flight_.fetch_sub(1); }

 private:
  friend std::expected<std::shared_ptr<Runtime>, std::string> shared_runtime();
  Runtime() = default;
  // Starts `count` workers; on failure stops and joins the ones started and returns the error.
  std::expected<void, std::string> start(std::size_t count);
  void stop_and_join();

  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> in_flight_{0};
};

// The process-wide run time, built by the first call that succeeds; later calls return the same one.
// A failed build leaves nothing behind, so a later call tries again.
std::expected<std::shared_ptr<Runtime>, std::string> shared_runtime();

// An operation that ended abnormally: an exception escaped it.
struct JoinFailure {
  std::string text;
};

template <class T>
using Joined = std::expected<T, JoinFailure>;

namespace detail {
std::string describe(std::exception_ptr e);
}

// Runs `op` on `strand` of `runtime` and completes with its result, or with a join failure when an
// exception escaped it. Nothing starts before the returned task runs. Destroying the task while the
// operation runs cancels the operation (terminal cancellation, delivered on `strand`); whatever it
// still produces is dropped.
template <class T>
Task<Joined<T>> spawn_and_wait(std::shared_ptr<Runtime> runtime, Strand strand, asio::awaitable<T> op) {
  Completion<Joined<T>> completion;
  auto signal = std::make_shared<asio::cancellation_signal>();
  completion.on_cancel([strand, signal] {
    asio::post(strand, [signal] { signal->emit(asio::cancellation_type::terminal); });
  });
  auto done = completion.completer();
  runtime->operation_started();
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(
        strand, std::move(op),
        asio::bind_cancellation_slot(signal->slot(), [done, signal, runtime](std::exception_ptr e) {
          runtime->operation_ended();
          if (e) {
            done.complete(std::unexpected(JoinFailure{detail::describe(e)}));
          } else {
            done.complete({});
          }
        }));
  } else {
    asio::co_spawn(
        strand, std::move(op),
        asio::bind_cancellation_slot(signal->slot(), [done, signal, runtime](std::exception_ptr e, T value) {
          runtime->operation_ended();
          if (e) {
            done.complete(std::unexpected(JoinFailure{detail::describe(e)}));
          } else {
            done.complete(std::move(value));
          }
        }));
  }
  co_return co_await completion;
}

}  // namespace nimbet::transport
