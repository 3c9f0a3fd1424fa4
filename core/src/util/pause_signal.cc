/*
 * Each change is made under the mutex and wakes all waiters, which test `holds` again; after
 * `cancel` that is false even with `paused_` still true.
 */
#include "util/pause_signal.h"

namespace hd {

void PauseSignal::set_paused(bool paused) {
  {
    std::lock_guard lock(mutex_);
    paused_ = paused;
  }
  changed_.notify_all();
}

void PauseSignal::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
}

bool PauseSignal::wait_while_held(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  if (!holds()) return true;
#ifdef HEARTHDOCK_TEST_HOOKS
  // Counted before the wait releases the mutex, so a test that sees the count and then resumes
  // cannot come too early to wake it.
  ++held_waits_;
  changed_.notify_all();
#endif
  return changed_.wait_for(lock, timeout, [this] { return !holds(); });
}

#ifdef HEARTHDOCK_TEST_HOOKS
std::uint64_t PauseSignal::held_waits() const {
  std::lock_guard lock(mutex_);
  return held_waits_;
}

bool PauseSignal::wait_held_waits(std::uint64_t waits, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return held_waits_ >= waits; });
}
#endif

}  // namespace hd
