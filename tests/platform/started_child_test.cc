// Starting a new program and waiting for its sign of life, with shell scripts standing in
// for it: the signal's descriptor comes through the environment.
#include "platform/started_child.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace hd {
namespace {

TEST(ProgramRestart, SucceedsOnlyOnceTheNewProgramSaysItCameUp) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::string> error;  // a part of the error, none: it came up
  } cases[] = {
      {"says it is up and runs on",
       {"/bin/sh", "-c", "printf 1 >&$HEARTHDOCK_STARTED_FD; sleep 30"},
       std::nullopt},
      {"says it is up and ends", {"/bin/sh", "-c", "printf 1 >&3"}, std::nullopt},
      {"ends at once", {"/bin/true"}, "ended with exit code 0 before showing its window"},
      {"fails", {"/bin/sh", "-c", "exit 127"}, "ended with exit code 127"},
      {"closes the pipe and hangs", {"/bin/sh", "-c", "exec 3>&-; sleep 30"}, "showed no window"},
      {"stays silent", {"/bin/sh", "-c", "sleep 30"}, "showed no window within 1 s"},
      {"writes something else", {"/bin/sh", "-c", "printf x >&3; sleep 30"}, "showed no window"},
      {"crashes", {"/bin/sh", "-c", "kill -SEGV $$"}, "ended with signal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = std::chrono::steady_clock::now();
    Status outcome =
        start_and_wait_until_up(c.arguments.front(), c.arguments, std::chrono::seconds(1));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    if (!c.error) {
      EXPECT_TRUE(outcome.ok()) << outcome.error().chain();
      continue;
    }
    ASSERT_FALSE(outcome.ok());
    EXPECT_NE(outcome.error().chain().find(*c.error), std::string::npos) << outcome.error().chain();
  }
  Status missing = start_and_wait_until_up("/nonexistent/hearthdock", {"hearthdock"});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().chain().find("could not start /nonexistent/hearthdock"),
            std::string::npos)
      << missing.error().chain();
}

TEST(ProgramRestart, TheNewProgramTakesOnlyAPipeFromTheEnvironment) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::setenv(kStartedSignalVariable, std::to_string(fds[1]).c_str(), 1);
  int taken = take_started_signal();
  EXPECT_EQ(taken, fds[1]);
  EXPECT_EQ(std::getenv(kStartedSignalVariable), nullptr) << "children must not inherit it";
  EXPECT_EQ(::fcntl(taken, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  send_started_signal(taken);
  char byte = 0;
  EXPECT_EQ(::read(fds[0], &byte, 1), 1);
  EXPECT_EQ(byte, '1');
  EXPECT_EQ(::read(fds[0], &byte, 1), 0) << "the descriptor is closed after the signal";
  ::close(fds[0]);

  testing::TempDir folder;
  int file = ::open((folder.path() / "f").c_str(), O_CREAT | O_WRONLY, 0600);
  for (std::string value : {std::to_string(file), std::string("x"), std::string("-1"),
                            std::string("99999"), std::string("3 ")}) {
    SCOPED_TRACE(value);
    ::setenv(kStartedSignalVariable, value.c_str(), 1);
    EXPECT_EQ(take_started_signal(), -1);
  }
  ::close(file);
  EXPECT_EQ(take_started_signal(), -1);
}

}  // namespace
}  // namespace hd
