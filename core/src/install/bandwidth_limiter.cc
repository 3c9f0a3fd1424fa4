/*
 * Treats the limit as a schedule counted from the start time: the bytes so far are due after bytes
 * / limit seconds, and the caller waits out what remains.
 */
#include "install/bandwidth_limiter.h"

#include <limits>

namespace hd {

std::chrono::nanoseconds BandwidthLimiter::add(std::uint64_t size, std::uint64_t limit,
                                               Clock::time_point now) {
  std::lock_guard lock(mutex_);
  bytes_ += size;
  // The bytes are already counted, so unlimited stretches still weigh on a limit set later.
  if (limit == 0) return std::chrono::nanoseconds::zero();
  double target_seconds = static_cast<double>(bytes_) / static_cast<double>(limit);
  auto target = std::chrono::nanoseconds(static_cast<std::int64_t>(target_seconds * 1e9));
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_);
  return target > elapsed ? target - elapsed : std::chrono::nanoseconds::zero();
}

std::uint64_t BandwidthLimiter::rate(std::uint64_t downloaded, Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  double elapsed = std::chrono::duration<double>(now - start_).count();
  double per_second = static_cast<double>(downloaded) / (elapsed > 0.001 ? elapsed : 0.001);
  if (!(per_second > 0)) return 0;
  // The maximum rounds up to 2^64 as a double, so equality must saturate too: casting 2^64 back
  // would be undefined.
  if (per_second >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(per_second);
}

}  // namespace hd
