// The download stage's shared rate arithmetic: how long a chunk must wait so that the
// stage's average rate stays at or under the limit, and the rate reported so far.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace hd {

class BandwidthLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit BandwidthLimiter(Clock::time_point start = Clock::now()) : start_(start) {}

  // Counts `size` more plain bytes; with `limit` above 0 returns how long the chunk must
  // wait before it is stored (zero when the stage is behind its schedule).
  std::chrono::nanoseconds add(std::uint64_t size, std::uint64_t limit,
                               Clock::time_point now = Clock::now());

  // `downloaded` bytes over the time since the start, at least 1 ms, in whole bytes per
  // second (saturating).
  std::uint64_t rate(std::uint64_t downloaded, Clock::time_point now = Clock::now()) const;

 private:
  mutable std::mutex mutex_;
  Clock::time_point start_;
  std::uint64_t bytes_ = 0;
};

}  // namespace hd
