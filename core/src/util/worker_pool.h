// A small fixed pool of threads for CPU-bound work (hashing, decoding) that the install
// spreads over the machine's cores. Results come back through futures, so the caller
// decides the order in which they are used.
#pragma once

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <type_traits>
#include <vector>

namespace hd {

class WorkerPool {
 public:
  // `threads` 0 means one per core, at most 8.
  explicit WorkerPool(unsigned threads = 0);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned size() const { return static_cast<unsigned>(threads_.size()); }

  template <class Fn>
  auto submit(Fn fn) -> std::future<std::invoke_result_t<Fn>> {
    using T = std::invoke_result_t<Fn>;
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
    std::future<T> result = task->get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.push([task] { (*task)(); });
    }
    ready_.notify_one();
    return result;
  }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::queue<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace hd
