// The hearthdock-studio program: publish, serve, demo, as a script would run them.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "studio/studio_fixture.h"

extern char** environ;

namespace hd::studio {
namespace {

const std::string kProgram = std::string(HEARTHDOCK_BINARY_DIR) + "/tools/studio/hearthdock-studio";

// A running program; one the test did not finish (an assertion ended it early) is
// killed and reaped when the test ends, so no server outlives its test.
struct Child {
  pid_t pid = -1;
  int out = -1;  // the program's standard output

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& other) noexcept
      : pid(std::exchange(other.pid, -1)), out(std::exchange(other.out, -1)) {}
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (out >= 0) ::close(out);
  }
};

Child spawn(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), kProgram);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  Child child;
  int spawned = posix_spawn(&child.pid, kProgram.c_str(), &actions, nullptr, argv.data(), environ);
  EXPECT_EQ(spawned, 0) << kProgram;
  if (spawned != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  child.out = pipe_fds[0];
  return child;
}

// The first line of output, waiting up to 60 seconds.
std::string first_line(const Child& child) {
  std::string line;
  char c;
  while (line.find('\n') == std::string::npos) {
    pollfd wait{child.out, POLLIN, 0};
    if (::poll(&wait, 1, 60'000) != 1 || ::read(child.out, &c, 1) != 1) break;
    line += c;
  }
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

int finish(Child& child, bool interrupt) {
  if (interrupt) ::kill(child.pid, SIGTERM);
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  child.pid = -1;
  ::close(std::exchange(child.out, -1));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

nlohmann::json get_json(const std::string& proxy, const std::string& path,
                        const std::string& token) {
  HttpReply reply =
      testing::proxy_get(proxy, product().environments.production.api + "/v1" + path, token);
  EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
  return nlohmann::json::parse(reply.body, nullptr, false);
}

TEST(StudioProgram, PublishesAFolderAndServesIt) {
  testing::TempDir temp;
  testing::write_text(temp / "source" / "bin" / "run.sh", "#!/bin/sh\n");
  Child publish = spawn({"publish", (temp / "data").string(), "--game", "tarn", "--channel", "live",
                         "--build", "b1", (temp / "source").string()});
  EXPECT_EQ(first_line(publish).rfind("published tarn b1: 1 files", 0), 0u);
  EXPECT_EQ(finish(publish, false), 0);

  Child serve = spawn({"serve", (temp / "data").string()});
  std::string proxy = first_line(serve);
  ASSERT_EQ(proxy.rfind("http://127.0.0.1:", 0), 0u) << proxy;
  std::string token = testing::read_text(temp / "data" / "sign-in-token");
  token.pop_back();
  EXPECT_EQ(get_json(proxy, "/launcher/games/tarn/channels/live", token)["build"], "b1");
  EXPECT_EQ(finish(serve, true), 0);
}

TEST(StudioProgram, DemoPublishesTheDemoGameAndServesIt) {
  testing::TempDir temp;
  Child demo = spawn({"demo", (temp / "data").string()});
  std::string proxy = first_line(demo);
  ASSERT_EQ(proxy.rfind("http://127.0.0.1:", 0), 0u) << proxy;
  std::string token = testing::read_text(temp / "data" / "sign-in-token");
  token.pop_back();
  EXPECT_EQ(get_json(proxy, "/launcher/games/lantern-hollow/channels/live", token)["build"],
            "1.0.0");
  nlohmann::json beta = get_json(proxy, "/launcher/games/lantern-hollow/channels/beta", token);
  EXPECT_EQ(beta["build"], "1.0.1");
  HttpReply manifest = testing::proxy_get(proxy, beta["manifest"], beta["dlToken"]);
  EXPECT_EQ(manifest.status, 200);
  EXPECT_EQ(finish(demo, true), 0);
}

TEST(StudioProgram, RefusesAnUnknownCommand) {
  Child child = spawn({"frobnicate"});
  EXPECT_EQ(finish(child, false), 2);
}

}  // namespace
}  // namespace hd::studio
