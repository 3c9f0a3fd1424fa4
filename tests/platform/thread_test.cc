#include "platform/thread.h"

#include <pthread.h>

#include <gtest/gtest.h>

namespace hd {
namespace {

// Both sizes are above the usual default stack, so a stack left unset is seen.
TEST(ThreadWithStack, RunsTheWorkWithTheStackAskedForAndWaitsForIt) {
  for (std::size_t stack_bytes : {std::size_t{16} << 20, std::size_t{64} << 20}) {
    SCOPED_TRACE(stack_bytes);
    std::size_t got = 0;
    pthread_t caller = pthread_self();
    bool on_another_thread = false;
    Status ran = run_on_thread_with_stack(stack_bytes, [&] {
      on_another_thread = pthread_equal(caller, pthread_self()) == 0;
      pthread_attr_t attributes;
      ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
      pthread_attr_getstacksize(&attributes, &got);
      pthread_attr_destroy(&attributes);
    });
    ASSERT_TRUE(ran.ok()) << ran.error().chain();
    EXPECT_TRUE(on_another_thread);
    EXPECT_GE(got, stack_bytes);
  }
}

}  // namespace
}  // namespace hd
