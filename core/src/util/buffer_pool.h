// Byte buffers given back and taken again. Work that moves many large pieces of data one
// after another (the download stage's chunks) would otherwise have every piece fault in
// fresh memory, and the threads doing it queue on the process's address-space lock.
//
// Thread-safe. What the pool keeps is bounded by a byte total, so idle buffers never hold
// more memory than that, and by a count, so that small pieces (thousands of them would fit
// in the total) cost little to keep, to find and to hand out.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hd {

class BufferPool {
 public:
  static constexpr std::size_t kMaxKeptBuffers = 128;
  explicit BufferPool(std::size_t max_kept_bytes, std::size_t max_kept_buffers = kMaxKeptBuffers)
      : max_kept_bytes_(max_kept_bytes), max_kept_buffers_(max_kept_buffers) {}

  // The smallest kept buffer with room for `bytes`, or an empty one when none has. Its
  // size and contents are what its last user left: clear or overwrite it.
  std::string take(std::size_t bytes);
  // Keeps `buffer` for a later `take`; when that would pass the byte total or the count,
  // the smallest buffers kept (this one included) are freed instead.
  void give(std::string buffer);

  // `buffer`, shared, going back to `pool` (when there is one) once the last reference
  // is dropped.
  static std::shared_ptr<const std::string> share(const std::shared_ptr<BufferPool>& pool,
                                                  std::string buffer);

  std::size_t kept_bytes() const;

 private:
  const std::size_t max_kept_bytes_;
  const std::size_t max_kept_buffers_;
  mutable std::mutex mutex_;
  std::vector<std::string> kept_;  // by capacity, smallest first
  std::size_t kept_bytes_ = 0;
};

}  // namespace hd
