// Starting a new program and waiting for its sign of life, with shell scripts standing in
// for it: the signal's descriptor comes through the environment.
#include "platform/started_child.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/process_probe.h"
#include "support/temp_dir.h"

namespace hd {
namespace {

using testing::process_alive;
using testing::read_pid;

// The scripts take the launcher's question off their end of the socket, then answer.
constexpr const char* kTakeTheQuestion = "dd bs=1 count=1 <&3 >/dev/null 2>&1; ";

TEST(ProgramRestart, SucceedsOnlyOnceTheNewProgramSaysItCameUpStaysUpAndAnswers) {
  auto script = [](const std::string& text) {
    return std::vector<std::string>{"/bin/sh", "-c", text};
  };
  const std::string up = std::string("printf 1 >&3; ") + kTakeTheQuestion;
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::string> error;  // a part of the error, none: it came up
  } cases[] = {
      {"says it is up, runs on and answers",
       script("printf 1 >&$HEARTHDOCK_STARTED_FD; " + std::string(kTakeTheQuestion) +
              "printf '!' >&3; sleep 30"),
       std::nullopt},
      // A release that said so and then hung: it runs on, but never answers.
      {"says it is up and hangs", script("printf 1 >&3; sleep 30"),
       "did not answer within 1 s of being asked"},
      {"says it is up and answers something else", script(up + "printf x >&3; sleep 30"),
       "answered something other"},
      // Its socket may be seen closed before its end is: either way, before it answered.
      {"says it is up and ends when asked", script(up), "before it answered"},
      {"says it is up and lets go of its signal when asked", script(up + "exec 3>&-; sleep 30"),
       "closed its signal before it answered"},
      {"answers before it says it is up", script("printf '!' >&3; sleep 30"), "something other"},
      {"says it is up and ends", script("printf 1 >&3"), "ended within 1 s of coming up"},
      {"says it is up and crashes", script("printf 1 >&3; kill -ABRT $$"),
       "ended within 1 s of coming up"},
      {"ends at once", {"/bin/true"}, "before it was up"},
      {"fails", script("exit 127"), "before it was up"},
      {"closes the pipe and hangs", script("exec 3>&-; sleep 30"), "closed its signal"},
      {"stays silent", script("sleep 30"), "did not say it was up within 1 s"},
      {"writes something else", script("printf x >&3; sleep 30"), "something other"},
      {"crashes", script("kill -SEGV $$"), "before it was up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status outcome =
        start_and_wait_until_up(c.arguments.front(), c.arguments, std::chrono::seconds(1),
                                std::chrono::seconds(1), std::chrono::seconds(1));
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

// A refused program is ended with its group and whatever it started, even a child that
// left for a session of its own; it never shares the launcher's session.
TEST(ProgramRestart, ARefusedProgramIsEndedWithEverythingItStarted) {
  testing::TempDir folder;
  Path pids = folder.path() / "pids";
  std::string script = "setsid sleep 600 & echo $! > " + pids.string() +
                       ".1; sleep 600 & echo $! > " + pids.string() + ".2; ps -o sid= -p $$ > " +
                       pids.string() + ".sid; sleep 600";
  auto started = StartedChild::start("/bin/sh", {"/bin/sh", "-c", script});
  ASSERT_TRUE(started.ok()) << started.error().chain();
  StartedChild& child = **started;
  // Ended however the test goes.
  struct EndOnExit {
    StartedChild& child;
    ~EndOnExit() { child.end(); }
  } guard{child};
  while (read_pid(pids.string() + ".sid") == 0 || read_pid(pids.string() + ".1") == 0 ||
         read_pid(pids.string() + ".2") == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(read_pid(pids.string() + ".sid"), child.pid()) << "a session of its own";
  // The cancel of a closing window wakes the wait at once.
  child.cancel();
  Status waited = child.wait_until_up(std::chrono::hours(1), std::chrono::hours(1));
  ASSERT_FALSE(waited.ok());
  EXPECT_NE(waited.error().chain().find("closed"), std::string::npos) << waited.error().chain();
  pid_t escaped = read_pid(pids.string() + ".1");
  pid_t stayed = read_pid(pids.string() + ".2");
  ASSERT_TRUE(process_alive(escaped));
  ASSERT_TRUE(process_alive(stayed));
  child.end();
  // Reaped by whoever adopted them; gone from the list of running processes in any case.
  for (int i = 0; i < 500 && (process_alive(escaped) || process_alive(stayed)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(process_alive(escaped)) << "the child in its own session runs on";
  EXPECT_FALSE(process_alive(stayed));
  EXPECT_FALSE(process_alive(child.pid()));
}

TEST(ProgramRestart, TheNewProgramTakesOnlyItsStartersSocketFromTheEnvironment) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ::setenv(kStartedSignalVariable, std::to_string(fds[1]).c_str(), 1);
  int taken = take_started_signal();
  EXPECT_EQ(taken, fds[1]);
  EXPECT_EQ(std::getenv(kStartedSignalVariable), nullptr) << "children must not inherit it";
  EXPECT_EQ(::fcntl(taken, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  send_started_signal(taken);
  char byte = 0;
  EXPECT_EQ(::read(fds[0], &byte, 1), 1);
  EXPECT_EQ(byte, '1');
  // Each question is answered once the program finds it still works; then the descriptor
  // stays open until the starter has gone.
  std::atomic<int> asked{0};
  std::thread serving(
      [taken, &asked] { serve_starter_until_it_ends(taken, [&asked] { return ++asked != 2; }); });
  for (char expected : {'!', '\0', '!'}) {
    ASSERT_EQ(::write(fds[0], "?", 1), 1);
    if (expected == '\0') continue;  // the second goes unanswered
    ASSERT_EQ(::read(fds[0], &byte, 1), 1);
    EXPECT_EQ(byte, expected);
  }
  ::close(fds[0]);
  serving.join();
  EXPECT_EQ(asked.load(), 3);
  EXPECT_EQ(::fcntl(taken, F_GETFD), -1) << "closed once the starter has gone";

  // A starter of an older launcher hands a pipe and never asks.
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ::setenv(kStartedSignalVariable, std::to_string(pipe_ends[1]).c_str(), 1);
  taken = take_started_signal();
  EXPECT_EQ(taken, pipe_ends[1]);
  send_started_signal(taken);
  EXPECT_EQ(::read(pipe_ends[0], &byte, 1), 1);
  std::thread starter_ends([read_end = pipe_ends[0]] { ::close(read_end); });
  serve_starter_until_it_ends(taken, [] { return true; });
  starter_ends.join();
  EXPECT_EQ(::fcntl(taken, F_GETFD), -1);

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
