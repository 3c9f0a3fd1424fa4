/*
 * The flag is set under the mutex that a waiter holds from its test until it sleeps, so no wake-up
 * is lost.
 */
#include "util/cancel_signal.h"

namespace hd {

void CancelSignal::signal() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  changed_.notify_all();
}

bool CancelSignal::is_signalled() const {
  std::lock_guard lock(mutex_);
  return signalled_;
}

bool CancelSignal::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return signalled_; });
}

}  // namespace hd
