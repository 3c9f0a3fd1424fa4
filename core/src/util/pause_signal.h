// The pause and the stop of a long task (an install), told from any thread, and waited on
// by the task: a wait while paused ends at once on a resume or a stop. A stop is final and
// ends every pause. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace hd {

class PauseSignal {
 public:
  void set_paused(bool paused);
  void cancel();
  bool paused() const { return paused_.load(); }
  bool cancelled() const { return cancelled_.load(); }
  // Paused and not stopped.
  bool holds() const { return paused() && !cancelled(); }
  // Waits while it holds, at most `timeout`; returns at once when it does not hold. True
  // when it no longer holds.
  bool wait_while_held(std::chrono::milliseconds timeout) const;

#ifdef HEARTHDOCK_TEST_HOOKS
  // Test builds count the waits that found it holding, so that a test can wait for a
  // pause to take hold, and for it to go on holding, instead of guessing how long.
  std::uint64_t held_waits() const;
  // Whether `waits` held waits in all were counted within `timeout`.
  bool wait_held_waits(std::uint64_t waits, std::chrono::milliseconds timeout) const;
#endif

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  // Written under `mutex_`, so that no wait misses a change; read without it.
  std::atomic<bool> paused_{false};
  std::atomic<bool> cancelled_{false};
#ifdef HEARTHDOCK_TEST_HOOKS
  mutable std::uint64_t held_waits_ = 0;
#endif
};

}  // namespace hd
