// The page commands' bounded call pool.
#include "bounded_call_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace hd::shell {
namespace {

using namespace std::chrono_literals;

// What the posted calls did, waited on under one lock. Every wait gives up after 30 s, so
// that a wrong pool fails instead of hanging.
struct Record {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> order;
  int running = 0;
  int most_running = 0;
  bool open = false;

  template <class Pred>
  bool wait(std::unique_lock<std::mutex>& lock, Pred pred) {
    return changed.wait_for(lock, 30s, pred);
  }
  // A call: counts itself running, waits for the gate, records its number.
  void call(int number) {
    std::unique_lock lock(mutex);
    ++running;
    most_running = std::max(most_running, running);
    changed.notify_all();
    wait(lock, [this] { return open; });
    order.push_back(number);
    --running;
    changed.notify_all();
  }
  void let_go() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST(BoundedCallPool, ThreadsStartAsCallsComeUpToTheBound) {
  auto record = std::make_shared<Record>();
  BoundedCallPool pool(3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(pool.post([record, i] { record->call(i); }));
  {
    // Three calls held at once: each had a thread of its own.
    std::unique_lock lock(record->mutex);
    EXPECT_TRUE(record->wait(lock, [&] { return record->running == 3; }));
  }
  record->let_go();
  std::unique_lock lock(record->mutex);
  EXPECT_TRUE(record->wait(lock, [&] { return record->order.size() == 3; }));
}

TEST(BoundedCallPool, OneThreadServesTheCallsOneAfterAnotherInArrivalOrder) {
  auto record = std::make_shared<Record>();
  record->open = true;
  BoundedCallPool pool(1);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(pool.post([record, i] { record->call(i); }));
  std::unique_lock lock(record->mutex);
  EXPECT_TRUE(record->wait(lock, [&] { return record->order.size() == 20; }));
  std::vector<int> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(i);
  EXPECT_EQ(record->order, expected);
  EXPECT_EQ(record->most_running, 1);
}

TEST(BoundedCallPool, ItsEndWaitsForNoCallAndTheQueuedOnesStillRun) {
  auto record = std::make_shared<Record>();
  {
    BoundedCallPool pool(2);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(pool.post([record, i] { record->call(i); }));
    std::unique_lock lock(record->mutex);
    EXPECT_TRUE(record->wait(lock, [&] { return record->running == 2; }));
  }
  // The pool is gone while two calls are held; were its end to wait for them, it would
  // not have come.
  record->let_go();
  std::unique_lock lock(record->mutex);
  EXPECT_TRUE(record->wait(lock, [&] { return record->order.size() == 6; }));
  EXPECT_EQ(record->most_running, 2);
}

}  // namespace
}  // namespace hd::shell
