#include "bounded_call_pool.h"

#include <system_error>
#include <thread>

namespace hd::shell {

BoundedCallPool::BoundedCallPool(std::size_t max_threads) : max_threads_(max_threads) {}

BoundedCallPool::~BoundedCallPool() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->queued.notify_all();
}

bool BoundedCallPool::post(std::function<void()> work) {
  std::unique_lock lock(shared_->mutex);
  shared_->work.push_back(std::move(work));
  // Each queued call beyond the idle threads wants a thread of its own, up to the bound.
  if (shared_->idle < shared_->work.size() && shared_->threads < max_threads_) {
    try {
      std::thread([shared = shared_] { serve(shared); }).detach();
      ++shared_->threads;
    } catch (const std::system_error&) {
      if (shared_->threads == 0) {
        shared_->work.pop_back();
        return false;
      }
    }
  }
  lock.unlock();
  shared_->queued.notify_one();
  return true;
}

void BoundedCallPool::serve(const std::shared_ptr<Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  while (true) {
    ++shared->idle;
    shared->queued.wait(lock, [&] { return !shared->work.empty() || shared->stopping; });
    --shared->idle;
    if (shared->work.empty()) break;
    std::function<void()> work = std::move(shared->work.front());
    shared->work.pop_front();
    lock.unlock();
    work();
    // Dropped before the lock is taken again: its captures may answer or free anything.
    work = nullptr;
    lock.lock();
  }
  --shared->threads;
}

}  // namespace hd::shell
