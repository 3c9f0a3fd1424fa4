#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
  // A peer closing a socket early must show up as a failed write, not kill the test.
  std::signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
