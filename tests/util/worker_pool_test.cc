// The engine's worker pool and the sign-in's cancel signal.
#include "util/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "util/cancel_signal.h"

namespace hd {
namespace {

using namespace std::chrono_literals;

// Far longer than any test may take: a wait that is not woken hangs the test.
constexpr auto kForever = std::chrono::hours(1);

// Counts arrivals; each waits until `expected` have arrived (or, so that a wrong pool
// fails instead of hanging, 30 s have passed) and says whether they did.
class Meeting {
 public:
  explicit Meeting(std::size_t expected) : expected_(expected) {}
  bool arrive() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    return changed_.wait_for(lock, 30s, [this] { return arrived_ >= expected_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t arrived_ = 0;
  std::size_t expected_;
};

TEST(WorkerPool, RunsAsManyTasksAtOnceAsItHasThreads) {
  for (unsigned threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    EXPECT_EQ(pool.size(), threads);
    Meeting meeting(threads);
    std::vector<std::future<bool>> met;
    for (unsigned i = 0; i < threads; ++i)
      met.push_back(pool.submit([&] { return meeting.arrive(); }));
    for (auto& one : met) EXPECT_TRUE(one.get());
  }
  // 0 means one a core, between 1 and 8.
  WorkerPool per_core(0);
  EXPECT_GE(per_core.size(), 1u);
  EXPECT_LE(per_core.size(), 8u);
}

TEST(WorkerPool, ResultsAndExceptionsComeBackThroughTheFutures) {
  WorkerPool pool(2);
  std::future<int> answer = pool.submit([] { return 42; });
  std::future<void> thrown = pool.submit([] { throw std::runtime_error("task failed"); });
  EXPECT_EQ(answer.get(), 42);
  EXPECT_THROW(thrown.get(), std::runtime_error);
  // A task that threw leaves its thread serving.
  EXPECT_EQ(pool.submit([] { return 7; }).get(), 7);
}

TEST(WorkerPool, ItsEndRunsEveryQueuedTaskFirst) {
  std::atomic<int> ran{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  {
    WorkerPool pool(1);
    pool.submit([released] { released.wait(); });
    for (int i = 0; i < 50; ++i) pool.submit([&ran] { ++ran; });
    release.set_value();
  }
  EXPECT_EQ(ran.load(), 50);
}

TEST(CancelSignal, ASignalWakesAWaitAndIsRememberedForLaterOnes) {
  auto signal = CancelSignal::create();
  EXPECT_FALSE(signal->is_signalled());
  EXPECT_FALSE(signal->wait_for(1ms));
  // Given while the wait goes on (most likely, after the pause), or before it.
  std::thread signaller([&] {
    std::this_thread::sleep_for(50ms);
    signal->signal();
  });
  EXPECT_TRUE(signal->wait_for(kForever));
  signaller.join();
  EXPECT_TRUE(signal->is_signalled());
  // Given before the wait, as a cancel that races ahead of it.
  EXPECT_TRUE(signal->wait_for(kForever));
  signal->signal();
  EXPECT_TRUE(signal->is_signalled());
}

}  // namespace
}  // namespace hd
