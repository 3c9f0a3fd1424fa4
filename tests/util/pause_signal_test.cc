#include "util/pause_signal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/pause_waits.h"

namespace hd {
namespace {

using namespace std::chrono_literals;

// Far longer than any test may take: a wait that is not woken hangs the test.
constexpr auto kForever = std::chrono::hours(1);

TEST(PauseSignal, AResumeOrAStopWakesAHeldWaitAtOnce) {
  struct Case {
    const char* name;
    std::function<void(PauseSignal&)> end;
    bool paused_after;
  };
  const Case cases[] = {
      {"resume", [](PauseSignal& s) { s.set_paused(false); }, false},
      {"stop", [](PauseSignal& s) { s.cancel(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PauseSignal signal;
    signal.set_paused(true);
    bool woken = false;
    std::thread waiter([&] { woken = signal.wait_while_held(kForever); });
    // Where the build counts held waits, the wait has begun before the pause ends.
    static_cast<void>(testing::wait_held_waits(signal, 1, 30s));
    c.end(signal);
    waiter.join();
    EXPECT_TRUE(woken);
    EXPECT_FALSE(signal.holds());
    EXPECT_EQ(signal.paused(), c.paused_after);
  }
}

TEST(PauseSignal, AWaitReturnsAtOnceUnlessHeld) {
  PauseSignal running;
  EXPECT_TRUE(running.wait_while_held(kForever));
  PauseSignal stopped_while_paused;
  stopped_while_paused.set_paused(true);
  stopped_while_paused.cancel();
  EXPECT_TRUE(stopped_while_paused.wait_while_held(kForever));
  EXPECT_TRUE(stopped_while_paused.cancelled());
  EXPECT_EQ(testing::held_waits(running) + testing::held_waits(stopped_while_paused), 0u);
}

TEST(PauseSignal, AHeldWaitEndsAtItsTimeoutStillHeld) {
  PauseSignal signal;
  signal.set_paused(true);
  EXPECT_FALSE(signal.wait_while_held(1ms));
  EXPECT_TRUE(signal.holds());
}

}  // namespace
}  // namespace hd
