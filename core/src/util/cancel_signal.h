// A one-shot signal shared between the code that waits and the code that stops the wait
// (the sign-in's cancel). A signal given before anyone waits is remembered, so a cancel
// that races ahead of the wait still ends it at once. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace hd {

class CancelSignal {
 public:
  static std::shared_ptr<CancelSignal> create() { return std::make_shared<CancelSignal>(); }

  void signal();
  bool is_signalled() const;
  // True as soon as the signal is given, false when `timeout` passes first.
  bool wait_for(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool signalled_ = false;
};

}  // namespace hd
