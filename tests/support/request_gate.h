// A gate that the handlers of a test server wait at until the test opens it, so a test
// knows for certain which requests are in flight while it acts:
//
//   RequestGate gate;
//   server.route("GET", "/chunks/.*", [&gate](const ServerRequest&) {
//     gate.pass();
//     return ServerReply(200, bytes);
//   });
//   ASSERT_TRUE(gate.wait_for_arrivals(8, std::chrono::seconds(30)));
//   ...
//   gate.open();
//
// Thread-safe. Declare the gate before the server, so that it outlives the handlers. A
// handler waits at most `kLongestWait`, so a test that fails before it opens the gate
// still gets its server stopped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace hd::testing {

class RequestGate {
 public:
  static constexpr std::chrono::seconds kLongestWait{30};

  // Counts the arrival, then waits while the gate is closed.
  void pass() {
    std::unique_lock lock(mutex_);
    ++arrivals_;
    changed_.notify_all();
    changed_.wait_for(lock, kLongestWait, [this] { return open_; });
  }

  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Closes it again for a new round, counting arrivals from 0.
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
    arrivals_ = 0;
  }

  std::size_t arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }
  // Whether `count` requests in all have arrived, within `timeout`.
  bool wait_for_arrivals(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return arrivals_ >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t arrivals_ = 0;
  bool open_ = false;
};

}  // namespace hd::testing
