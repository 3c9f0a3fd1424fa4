/*
 * Checks that the first claim on a socket path becomes the primary and that later claims hand over
 * to it, which the primary sees as a call of its serve callback. The fixture counts those calls
 * under a mutex, and the tests block on the count because the call arrives on another thread. The
 * last test covers how the environment decides the socket's path.
 */
#include "config/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "product/product.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace hd::window {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  void OnShow() {
    std::lock_guard lock(mutex_);
    ++shown_;
    changed_.notify_all();
  }
  // The count runs on for the whole test, so pass the total expected so far. A show that came
  // before the wait still counts, and ten seconds without reaching the total gives false instead
  // of a hang.
  bool WaitShown(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return shown_ >= count; });
  }

  testing::TempDir dir_;
  // Built from dir_, so it must stay declared after it.
  Path socket_ = dir_ / "launcher.sock";
  std::mutex mutex_;
  std::condition_variable changed_;
  int shown_ = 0;
};

TEST_F(SingleInstanceTest, ALaterStartHandsOverShowAndTheFirstStaysPrimary) {
  auto first = SingleInstance::claim(socket_);
  ASSERT_TRUE(first.ok()) << first.error().chain();
  ASSERT_EQ((*first)->role(), SingleInstance::Role::Primary);
  (*first)->serve([this] { OnShow(); });
  for (int start = 1; start <= 2; ++start) {
    auto later = SingleInstance::claim(socket_);
    ASSERT_TRUE(later.ok()) << later.error().chain();
    EXPECT_EQ((*later)->role(), SingleInstance::Role::HandedOver);
    EXPECT_TRUE(WaitShown(start));
  }
}

TEST_F(SingleInstanceTest, ASocketLeftByAKilledInstanceIsTakenOver) {
  // A bound socket whose owner is gone: nobody listens there any more.
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_.c_str());
  // Binding creates the socket's file and closing the descriptor leaves it behind, so the claim
  // below finds the path occupied.
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);
  auto claimed = SingleInstance::claim(socket_);
  ASSERT_TRUE(claimed.ok()) << claimed.error().chain();
  EXPECT_EQ((*claimed)->role(), SingleInstance::Role::Primary);
}

TEST_F(SingleInstanceTest, APeerThatSendsNothingIsNotAShow) {
  auto first = SingleInstance::claim(socket_);
  ASSERT_TRUE(first.ok());
  (*first)->serve([this] { OnShow(); });
  int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_.c_str());
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // This peer connects and writes a line of its own, so a connection alone must not count.
  ASSERT_EQ(::write(silent, "hide\n", 5), 5);
  ::close(silent);
  auto later = SingleInstance::claim(socket_);
  ASSERT_TRUE(later.ok());
  // The real handover gives the test something to wait for; a total of exactly one then shows that
  // the earlier line added nothing.
  EXPECT_TRUE(WaitShown(1));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(shown_, 1);
}

TEST_F(SingleInstanceTest, TooLongAPathIsAnErrorNotACrash) {
  // On Linux sun_path holds 108 bytes, so a 200-character name cannot fit, whatever the folder.
  auto claimed = SingleInstance::claim(dir_ / std::string(200, 'x'));
  EXPECT_FALSE(claimed.ok());
}

TEST(InstanceSocketPath, PrefersTheRuntimeFolderElseTheDataFolder) {
  testing::TempDir home;
  testing::ScopedEnv data(product().envPrefix + "_DATA_DIR", (home / "data").string());
  {
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", (home / "run").string());
    EXPECT_EQ(instance_socket_path("app.id"), home / "run" / "app.id.sock");
  }
  // An empty value must count as none, or the socket's path would lose its folder.
  for (std::optional<std::string> runtime :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    testing::ScopedEnv unset("XDG_RUNTIME_DIR", runtime);
    EXPECT_EQ(instance_socket_path("app.id"), home / "data" / "app.id.sock");
  }
}

}  // namespace
}  // namespace hd::window
