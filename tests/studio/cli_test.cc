// The hearthdock-studio program: publish, serve, demo, as a script would run them.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "encoding/base64.h"
#include "studio/studio_fixture.h"
#include "update/minisign.h"

// POSIX leaves this declaration to the program; spawn uses it to hand the test's own environment
// on.
extern char** environ;

namespace hd::studio {
namespace {

const std::string kProgram = std::string(HEARTHDOCK_BINARY_DIR) + "/tools/studio/hearthdock-studio";

// A running program; one the test did not finish (an assertion ended it early) is
// killed and reaped when the test ends, so no server outlives its test.
struct Child {
  // -1 means there is nothing to kill or reap.
  pid_t pid = -1;
  int out = -1;  // the program's standard output

  Child() = default;
  // Two copies would both kill the process and close the descriptor, so a Child can only be moved.
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // The source is left with -1 in both fields, which makes its destructor do nothing.
  Child(Child&& other) noexcept
      : pid(std::exchange(other.pid, -1)), out(std::exchange(other.out, -1)) {}
  ~Child() {
    // The check matters because kill with -1 would signal every process the user may signal.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      int status = 0;
      // A signal can interrupt the wait, and giving up then would leave a zombie.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (out >= 0) ::close(out);
  }
};

// Starts the program with its standard output on a pipe and returns without waiting for it. A
// failed start is recorded as a test failure, and the Child then has no process.
Child spawn(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), kProgram);
  std::vector<char*> argv;
  // The pointers are taken only after the program name is inserted, as the insertion can move the
  // strings. The list must end with a null pointer.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These actions run in the new process: its standard output becomes the write end, and it gives
  // up the read end. Standard error is left as the test's own.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  Child child;
  int spawned = posix_spawn(&child.pid, kProgram.c_str(), &actions, nullptr, argv.data(), environ);
  EXPECT_EQ(spawned, 0) << kProgram;
  // The pid is unspecified after a failed start, so it is reset before the destructor could act on
  // it.
  if (spawned != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // The parent's write end is closed by now; while it stayed open, reading would never reach the
  // end of the output.
  child.out = pipe_fds[0];
  return child;
}

// The first line of output, waiting up to 60 seconds.
std::string first_line(const Child& child) {
  std::string line;
  char c;
  // Reads one byte at a time, so nothing after the newline is consumed. The wait starts anew for
  // each byte; on a timeout or at the end of the output, what has arrived so far is returned.
  while (line.find('\n') == std::string::npos) {
    pollfd wait{child.out, POLLIN, 0};
    if (::poll(&wait, 1, 60'000) != 1 || ::read(child.out, &c, 1) != 1) break;
    line += c;
  }
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// Waits for the program to end and returns its exit code, or -1 if a signal killed it. A server
// therefore has to handle SIGTERM and exit by itself to give 0.
int finish(Child& child, bool interrupt) {
  if (interrupt) ::kill(child.pid, SIGTERM);
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Cleared so the destructor won't signal a pid that the system may have given to another
  // process.
  child.pid = -1;
  ::close(std::exchange(child.out, -1));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

nlohmann::json get_json(const std::string& proxy, const std::string& path,
                        const std::string& token) {
  HttpReply reply =
      testing::proxy_get(proxy, product().environments.production.api + "/v1" + path, token);
  EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
  // Bad JSON gives a discarded value instead of an exception, so the comparison in the test fails
  // in the normal way.
  return nlohmann::json::parse(reply.body, nullptr, false);
}

TEST(StudioProgram, PublishesAFolderAndServesIt) {
  testing::TempDir temp;
  testing::write_text(temp / "source" / "bin" / "run.sh", "#!/bin/sh\n");
  Child publish = spawn({"publish", (temp / "data").string(), "--game", "tarn", "--channel", "live",
                         "--build", "b1", (temp / "source").string()});
  // Finding the text at position 0 means the line starts with it; the rest of the line is left
  // open.
  EXPECT_EQ(first_line(publish).rfind("published tarn b1: 1 files", 0), 0u);
  // Publishing must be over before the server starts on the same data folder.
  EXPECT_EQ(finish(publish, false), 0);

  Child serve = spawn({"serve", (temp / "data").string()});
  // The port isn't known beforehand, so the address comes from the server's first line.
  std::string proxy = first_line(serve);
  ASSERT_EQ(proxy.rfind("http://127.0.0.1:", 0), 0u) << proxy;
  std::string token = testing::read_text(temp / "data" / "sign-in-token");
  // The last character of the token file is its line end, which must not go into the request.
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
  // Address and download token both come from the channel's answer, as a launcher would use them.
  HttpReply manifest = testing::proxy_get(proxy, beta["manifest"], beta["dlToken"]);
  EXPECT_EQ(manifest.status, 200);
  EXPECT_EQ(finish(demo, true), 0);
}

TEST(StudioProgram, PublishesALauncherOnTheUpdateFeed) {
  testing::TempDir temp;
  testing::write_text(temp / "hearthdock", "the launcher 1.0.2");
  Child publish = spawn({"publish-launcher", (temp / "data").string(), "--version", "1.0.2",
                         "--notes", "Faster start.", (temp / "hearthdock").string()});
  EXPECT_EQ(first_line(publish).rfind("published the launcher 1.0.2", 0), 0u);
  EXPECT_EQ(finish(publish, false), 0);

  Child serve = spawn({"serve", (temp / "data").string()});
  std::string proxy = first_line(serve);
  ASSERT_EQ(proxy.rfind("http://127.0.0.1:", 0), 0u) << proxy;
  // Sent without a sign-in token, unlike the calls through get_json.
  HttpReply feed = testing::proxy_get(proxy, product().environments.production.updateFeed);
  ASSERT_EQ(feed.status, 200) << feed.body;
  nlohmann::json offer = nlohmann::json::parse(feed.body, nullptr, false);
  EXPECT_EQ(offer["version"], "1.0.2");
  EXPECT_EQ(offer["notes"], "Faster start.");
  HttpReply program = testing::proxy_get(proxy, offer["linux-x86_64"]["url"]);
  EXPECT_EQ(program.body, "the launcher 1.0.2");
  auto key = decode_minisign_public_key(product().updaterPublicKey);
  // The feed carries the signature in base64, and it must be decoded before verification.
  auto signature = decode_base64_standard(offer["linux-x86_64"]["signature"].get<std::string>());
  ASSERT_TRUE(key.ok() && signature.ok());
  auto file = real_file_system().open_read(temp / "hearthdock");
  ASSERT_TRUE(file.ok());
  // The file on disk is checked with the size of the served program, which the test has already
  // found to have the same content. The version is part of the check too.
  Status checked = verify_minisign(*key, *signature, **file, program.body.size(), "1.0.2");
  EXPECT_TRUE(checked.ok()) << checked.error().chain();
  EXPECT_EQ(finish(serve, true), 0);
}

TEST(StudioProgram, RefusesAnUnknownCommand) {
  Child child = spawn({"frobnicate"});
  // The program must end without a signal, with exit code 2.
  EXPECT_EQ(finish(child, false), 2);
}

}  // namespace
}  // namespace hd::studio
