// The dispatcher's bounded call pool: a bounded set of worker threads for the page's
// commands (core's `WorkerPool` is the install's fixed pool for work that answers through
// futures). Threads start as calls come in, up to `max_threads`, and then serve calls one
// after another from a queue in arrival order; an idle thread waits for the next call.
//
// The threads are detached and share the pool's queue: destroying the pool lets each one
// finish what it runs and what is queued, then end, so a call blocked for minutes (a
// browser sign-in, an install holding `core`) never holds up the program's exit.
// `post` may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace hd::shell {

class BoundedCallPool {
 public:
  explicit BoundedCallPool(std::size_t max_threads);
  ~BoundedCallPool();
  BoundedCallPool(const BoundedCallPool&) = delete;
  BoundedCallPool& operator=(const BoundedCallPool&) = delete;

  // Queues `work`. False, and `work` dropped, only when no thread runs and none could be
  // started.
  bool post(std::function<void()> work);

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable queued;
    std::deque<std::function<void()>> work;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;
  };
  static void serve(const std::shared_ptr<Shared>& shared);

  std::size_t max_threads_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace hd::shell
