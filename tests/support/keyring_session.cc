/*
 * Runs the current test again in a child process, inside a private D-Bus session with a temporary
 * home and, if asked, an unlocked keyring daemon. The child is the same program filtered to that
 * one test, and a marker variable tells it that it is inside. Its exit status becomes the outer
 * test's pass, skip or failure. A test must therefore check the matching inside function first and
 * run its real body when that is true, or each child would start another.
 */
#include "support/keyring_session.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace hd::testing {
namespace {

constexpr const char* kMarker = "HEARTHDOCK_KEYRING_SESSION";
constexpr const char* kBusMarker = "HEARTHDOCK_BUS_SESSION";
// The inner shell's exit status when the daemon does not start.
constexpr int kNoDaemon = 77;

bool replaced_variable(const char* entry) {
  // Some of these get new values below. The bus address and the displays are only dropped, so the
  // child does not inherit the caller's desktop session.
  static const char* const kNames[] = {
      "DBUS_SESSION_BUS_ADDRESS", "DISPLAY",        "WAYLAND_DISPLAY", "HOME",  "XDG_DATA_HOME",
      "XDG_CONFIG_HOME",          "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", kMarker, kBusMarker};
  for (const char* name : kNames) {
    std::size_t length = std::strlen(name);
    // The '=' check demands the whole name: HOME matches "HOME=/x" but not "HOMEPAGE=x".
    if (std::strncmp(entry, name, length) == 0 && entry[length] == '=') return true;
  }
  return false;
}

// The skip and assert macros return from this function only, so the calling test has to return by
// itself afterwards.
void run_in_session(bool with_keyring) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  std::error_code error;
  // Resolved here because in the shell started below the same link would name the shell.
  std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
  ASSERT_FALSE(error) << "cannot find the test program: " << error.message();

  // Lives until this function returns, after the wait, since the child's home is inside it.
  TempDir folder;
  std::filesystem::path runtime = folder / "run";
  std::filesystem::create_directories(folder / "home");
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);

  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!replaced_variable(*entry)) variables.emplace_back(*entry);
  }
  variables.push_back("HOME=" + (folder / "home").string());
  variables.push_back("XDG_DATA_HOME=" + (folder / "data").string());
  variables.push_back("XDG_CONFIG_HOME=" + (folder / "config").string());
  variables.push_back("XDG_CACHE_HOME=" + (folder / "cache").string());
  variables.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  variables.push_back(std::string(with_keyring ? kMarker : kBusMarker) + "=1");

  // After `sh -c script`, the next argument becomes $0, here the program, and the rest become $@,
  // here the filter. With exec the test replaces the shell, so its exit status comes through
  // unchanged.
  std::string script = "exec \"$0\" \"$@\"";
  if (with_keyring) {
    // The daemon reads the password for unlocking from standard input. Its own exit code for a
    // failed start lets the parent skip the test instead of failing it.
    script =
        "echo throw-away | gnome-keyring-daemon --unlock --components=secrets --daemonize "
        ">/dev/null 2>&1 || exit " +
        std::to_string(kNoDaemon) + "\n" + script;
  }
  std::vector<std::string> arguments = {
      "dbus-run-session", "--", "sh", "-c", script, program, filter};

  // These arrays point into the strings above, which must not change until the spawn is done.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  pid_t child = 0;
  int spawned =
      ::posix_spawnp(&child, "dbus-run-session", nullptr, nullptr, argv.data(), envp.data());
  // posix_spawnp returns the error number instead of setting errno.
  if (spawned != 0) {
    GTEST_SKIP() << "no private D-Bus session: dbus-run-session cannot start ("
                 << std::strerror(spawned) << ")";
  }
  int status = 0;
  // A signal can interrupt the wait, which is then repeated; other errors fail the test.
  while (::waitpid(child, &status, 0) < 0) {
    ASSERT_EQ(errno, EINTR) << "waitpid: " << std::strerror(errno);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoDaemon) {
    GTEST_SKIP() << "gnome-keyring-daemon did not start in a private D-Bus session";
  }
  // 127 is the usual status when a command could not be found or executed.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    GTEST_SKIP() << "no private D-Bus session: dbus-run-session is not installed";
  }
  // A test that skips itself inside the session also exits with 0, and so passes here.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the run inside the private session failed (status " << status << "); its output is above";
}

}  // namespace

bool inside_keyring_session() { return std::getenv(kMarker) != nullptr; }
void run_in_keyring_session() { run_in_session(true); }

bool inside_bus_session() { return std::getenv(kBusMarker) != nullptr; }
void run_in_bus_session() { run_in_session(false); }

}  // namespace hd::testing
