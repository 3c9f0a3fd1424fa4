// Waiting for a pause to take hold, and to go on holding, through the count of held waits
// that builds with test hooks keep (`PauseSignal::held_waits`). Tests that need it skip
// in builds without.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "util/pause_signal.h"

#ifdef HEARTHDOCK_TEST_HOOKS
#define HD_SKIP_WITHOUT_PAUSE_WAITS() static_cast<void>(0)
#else
#define HD_SKIP_WITHOUT_PAUSE_WAITS() \
  GTEST_SKIP()                        \
      << "counts pause waits: needs -DHEARTHDOCK_WINDOW_TEST_HOOKS=ON, as scripts/build.sh sets"
#endif

namespace hd::testing {

inline std::uint64_t held_waits(const PauseSignal& signal) {
#ifdef HEARTHDOCK_TEST_HOOKS
  return signal.held_waits();
#else
  static_cast<void>(signal);
  return 0;
#endif
}

// Whether `waits` held waits in all were counted within `timeout`.
inline bool wait_held_waits(const PauseSignal& signal, std::uint64_t waits,
                            std::chrono::milliseconds timeout) {
#ifdef HEARTHDOCK_TEST_HOOKS
  return signal.wait_held_waits(waits, timeout);
#else
  static_cast<void>(signal);
  static_cast<void>(waits);
  static_cast<void>(timeout);
  return false;
#endif
}

}  // namespace hd::testing
