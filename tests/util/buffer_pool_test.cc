#include "util/buffer_pool.h"

#include <gtest/gtest.h>

namespace hd {
namespace {

std::string with_capacity(std::size_t bytes) {
  std::string buffer;
  buffer.reserve(bytes);
  return buffer;
}

TEST(BufferPool, HandsOutTheSmallestThatFitsAndKeepsNoMoreThanItsTotal) {
  BufferPool pool(1000);
  EXPECT_TRUE(pool.take(1).empty());
  EXPECT_EQ(pool.take(1).capacity(), std::string().capacity());

  pool.give(with_capacity(600));
  pool.give(with_capacity(300));
  EXPECT_EQ(pool.kept_bytes(), 900u);
  // Past the total the smallest go first: 300 makes room for 400.
  pool.give(with_capacity(400));
  EXPECT_EQ(pool.kept_bytes(), 1000u);
  pool.give(with_capacity(1001));  // larger than the pool keeps at all
  EXPECT_EQ(pool.kept_bytes(), 1000u);

  EXPECT_EQ(pool.take(350).capacity(), 400u);
  EXPECT_LT(pool.take(700).capacity(), 700u);  // none has room: a new, empty one
  EXPECT_EQ(pool.take(100).capacity(), 600u);
  EXPECT_EQ(pool.kept_bytes(), 0u);
}

TEST(BufferPool, KeepsNoMoreBuffersThanItsCountHowEverSmall) {
  BufferPool pool(1 << 20, 2);
  for (std::size_t bytes : {100, 300, 200, 50}) pool.give(with_capacity(bytes));
  // The smallest go first here too: the two largest stay.
  EXPECT_EQ(pool.kept_bytes(), 500u);
  EXPECT_EQ(pool.take(1).capacity(), 200u);
  EXPECT_EQ(pool.take(1).capacity(), 300u);
  EXPECT_EQ(pool.kept_bytes(), 0u);
}

TEST(BufferPool, ASharedBufferComesBackWhenItsLastHolderLetsGo) {
  auto pool = std::make_shared<BufferPool>(1 << 20);
  std::string buffer = with_capacity(4096);
  buffer = "kept";
  std::shared_ptr<const std::string> shared = BufferPool::share(pool, std::move(buffer));
  std::shared_ptr<const std::string> second = shared;
  EXPECT_EQ(*second, "kept");
  shared.reset();
  EXPECT_EQ(pool->kept_bytes(), 0u);
  second.reset();
  EXPECT_GE(pool->kept_bytes(), 4096u);
  EXPECT_GE(pool->take(4096).capacity(), 4096u);
  // Without a pool the buffer is simply freed.
  EXPECT_EQ(*BufferPool::share(nullptr, "plain"), "plain");
}

}  // namespace
}  // namespace hd
