/*
 * Checks the limiter's arithmetic with made-up time points and without sleeping. Adding a chunk
 * returns how long to wait until the total so far fits the limit, and a separate call turns bytes
 * and elapsed time into a rate.
 */
#include "install/bandwidth_limiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace hd {
namespace {

using namespace std::chrono_literals;
using Clock = BandwidthLimiter::Clock;

// The limiter is given its time points, so its arithmetic needs no clock: each step adds
// `size` bytes under `limit` at `at` after the start and must wait `wait`.
TEST(BandwidthLimiter, AChunkWaitsUntilTheStagesScheduleReachesIt) {
  struct Step {
    std::uint64_t size;
    std::uint64_t limit;
    std::chrono::milliseconds at;
    std::chrono::milliseconds wait;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // The wait is the total bytes divided by the current limit, less the time already passed, and
  // never below zero. In the second case 1000 bytes are due at 1 s, so at 200 ms the wait is 800
  // ms. In the last, 2000 bytes at 4000 per second are due at 500 ms, which leaves 400 ms at 100
  // ms.
  const Case cases[] = {
      {"the first chunk waits for its share", {{500, 1000, 0ms, 500ms}}},
      {"the schedule counts every chunk so far",
       {{500, 1000, 0ms, 500ms}, {500, 1000, 200ms, 800ms}, {1000, 1000, 1s, 1s}}},
      {"a stage behind its schedule does not wait",
       {{500, 1000, 0ms, 500ms}, {100, 1000, 2s, 0ms}}},
      {"no limit, no wait", {{1 << 20, 0, 0ms, 0ms}, {1 << 20, 0, 1ms, 0ms}}},
      // The bytes of an unlimited stretch count once a limit is set.
      {"bytes fetched without a limit count", {{1000, 0, 0ms, 0ms}, {1000, 1000, 0ms, 2s}}},
      {"a higher limit shortens the wait", {{1000, 1000, 0ms, 1s}, {1000, 4000, 100ms, 400ms}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clock::time_point start{std::chrono::hours(100)};
    // One limiter serves all steps of a case, since its total must carry over.
    BandwidthLimiter limiter(start);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      const Step& step = c.steps[i];
      EXPECT_EQ(limiter.add(step.size, step.limit, start + step.at), step.wait);
    }
  }
}

TEST(BandwidthLimiter, TheRateIsTheBytesOverTheTimeSinceTheStartAtLeastAMillisecond) {
  struct Case {
    const char* name;
    std::uint64_t downloaded;
    std::chrono::nanoseconds since_start;
    std::uint64_t rate;
  };
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  // The division rounds down, so 1000 bytes in 3 s give 333. Elapsed times under a millisecond,
  // even negative ones, count as one, which avoids dividing by zero; a result too large for 64
  // bits stays at the maximum.
  const Case cases[] = {
      {"half a second", 1000, 500ms, 2000},
      {"whole bytes per second", 1000, 3s, 333},
      {"nothing yet", 0, 1s, 0},
      {"at the start, over a millisecond", 1000, 0ns, 1000000},
      {"a clock read before the start, over a millisecond", 1000, -5ms, 1000000},
      {"saturates", kMost, 0ns, kMost},
  };
  Clock::time_point start{std::chrono::hours(100)};
  BandwidthLimiter limiter(start);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(limiter.rate(c.downloaded, start + c.since_start), c.rate);
  }
}

}  // namespace
}  // namespace hd
