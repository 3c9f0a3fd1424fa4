/*
 * Keeps used byte buffers sorted by capacity, so that `take` can stop at the first fit and `give`
 * can free from the front. A buffer wrapped by `share` comes back through `give` when its last
 * reference goes. The list and its byte total change together under one mutex.
 */
#include "util/buffer_pool.h"

#include <algorithm>

namespace hd {
namespace {

bool by_capacity(const std::string& a, const std::string& b) { return a.capacity() < b.capacity(); }

}  // namespace

std::string BufferPool::take(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(kept_.begin(), kept_.end(),
                            [bytes](const std::string& kept) { return kept.capacity() >= bytes; });
  // The first fit is the smallest: with 1, 4 and 8 MiB kept, asking for 3 gets the 4.
  if (found == kept_.end()) return {};
  std::string buffer = std::move(*found);
  kept_.erase(found);
  kept_bytes_ -= buffer.capacity();
  return buffer;
}

void BufferPool::give(std::string buffer) {
  // Sorted last, an oversized buffer would push out every smaller one before being freed itself.
  if (buffer.capacity() > max_kept_bytes_) return;
  std::vector<std::string> freed;  // declared first: freed once the lock is let go
  std::lock_guard lock(mutex_);
  kept_bytes_ += buffer.capacity();
  kept_.insert(std::upper_bound(kept_.begin(), kept_.end(), buffer, by_capacity),
               std::move(buffer));
  // The smallest go first: a larger buffer can serve any piece a smaller one could.
  while (kept_bytes_ > max_kept_bytes_ || kept_.size() > max_kept_buffers_) {
    // Subtracted before the move, which takes the capacity away.
    kept_bytes_ -= kept_.front().capacity();
    freed.push_back(std::move(kept_.front()));
    kept_.erase(kept_.begin());
  }
}

std::shared_ptr<const std::string> BufferPool::share(const std::shared_ptr<BufferPool>& pool,
                                                     std::string buffer) {
  if (!pool) return std::make_shared<const std::string>(std::move(buffer));
  // The deleter's copy of `pool` keeps the pool alive until the buffer is back.
  return std::shared_ptr<const std::string>(
      new std::string(std::move(buffer)), [pool](const std::string* shared) {
        pool->give(std::move(*const_cast<std::string*>(shared)));
        delete shared;
      });
}

std::size_t BufferPool::kept_bytes() const {
  std::lock_guard lock(mutex_);
  return kept_bytes_;
}

}  // namespace hd
