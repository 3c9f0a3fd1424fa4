// The file-system fakes are used as the real one is, from many threads at once: what they
// count and undo must come out the same as from one.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "support/fault_file_system.h"
#include "support/power_cut_file_system.h"
#include "support/temp_dir.h"

namespace hd {
namespace {

using testing::FaultFileSystem;
using testing::FsOp;
using testing::PowerCutFileSystem;
using testing::TempDir;

// The expected totals are derived from this number, and the latch waits for exactly this many
// arrivals.
constexpr int kThreads = 8;

// Runs `body(t)` on each thread, all let go at once so that their calls overlap.
template <class Body>
void on_threads(Body body) {
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is copied because the loop goes on changing it. The latch and `body` can be held by
    // reference, as the threads are joined before this function returns.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      body(t);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

TEST(FileSystemFakes, TheFaultFakeFailsExactlyTheNthCallAmongManyThreads) {
  TempDir dir;
  FaultFileSystem faults;
  constexpr int kCallsEach = 300;
  // 8 threads with 300 calls each make 2400, so call 1200 is chosen, in the middle of the run
  // where the threads are likely to overlap.
  faults.fail_nth(FsOp::Stat, kThreads * kCallsEach / 2);
  std::atomic<int> failed{0};
  on_threads([&](int) {
    for (int i = 0; i < kCallsEach; ++i) {
      if (!faults.stat(dir.path(), FollowLinks::Yes).ok()) ++failed;
    }
  });
  // Two failures would mean that two threads both took themselves for the chosen call, none that
  // it was passed over. The failed call is counted as well, so the total stays 2400.
  EXPECT_EQ(failed.load(), 1);
  EXPECT_EQ(faults.count(FsOp::Stat), kThreads * kCallsEach);
}

TEST(FileSystemFakes, ThePowerCutFakeKeepsWhatEachThreadFlushedAndLosesTheRest) {
  TempDir dir;
  PowerCutFileSystem power(dir / "scratch");
  const Path root = dir / "root";
  ASSERT_TRUE(real_file_system().create_directories(root).ok());
  const std::string kept(5000, 'k');
  on_threads([&](int t) {
    Path folder = root / ("t" + std::to_string(t));
    // An ASSERT in here leaves only this lambda; the thread's later steps still run.
    auto made = [&](const Path& path, bool flushed) {
      Result<std::unique_ptr<NewFile>> file = power.create_new(path, 0644);
      ASSERT_TRUE(file.ok()) << file.error().chain();
      ASSERT_TRUE((*file)->append(kept).ok());
      if (flushed) {
        ASSERT_TRUE((*file)->sync().ok());
      }
      ASSERT_TRUE((*file)->close().ok());
    };
    ASSERT_TRUE(power.create_directories(folder).ok());
    // A new name lasts only once the directory holding it is synced: `root` for the folder, then
    // the folder for `flushed`. `unflushed` is made after that last sync and has neither its bytes
    // nor its name flushed.
    ASSERT_TRUE(power.sync_directory(root).ok());
    made(folder / "flushed", true);
    ASSERT_TRUE(power.sync_directory(folder).ok());
    made(folder / "unflushed", false);
  });
  // The cut falls on the very next call, the remove below. It must fail without effect, since
  // thread 0's flushed file is still expected afterwards.
  power.cut_at(1);
  EXPECT_FALSE(power.remove(root / "t0" / "flushed").ok());
  power.power_back();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    Path folder = root / ("t" + std::to_string(t));
    EXPECT_EQ(testing::read_text(folder / "flushed"), kept);
    EXPECT_FALSE(std::filesystem::exists(folder / "unflushed"));
  }
}

}  // namespace
}  // namespace hd
