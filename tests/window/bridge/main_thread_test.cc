// Work handed to the GTK thread runs there and nowhere else, whether or not its loop runs.
#include "bridge/main_thread.h"

#include <glib.h>

#include <thread>

#include <gtest/gtest.h>

namespace hd::window {
namespace {

void RunPending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(MainThread, WorkFromAnotherThreadRunsOnlyOnTheMainThreadEvenWithNoLoopRunning) {
  RunPending();
  // No loop runs here, as before the window's loop starts or after it ended.
  bool ran = false;
  std::thread::id ran_on;
  std::thread worker([&] {
    run_on_main_thread([&] {
      ran = true;
      ran_on = std::this_thread::get_id();
    });
  });
  worker.join();
  EXPECT_FALSE(ran) << "the work ran on the thread that posted it";
  RunPending();
  EXPECT_TRUE(ran);
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  // From the main thread itself it runs at once.
  bool at_once = false;
  run_on_main_thread([&] { at_once = true; });
  EXPECT_TRUE(at_once);
}

}  // namespace
}  // namespace hd::window
