/*
 * Starts small shell scripts as child processes and checks what reaches them and how their end is
 * reported. It also covers the helpers around that: editing environment lists, finding the running
 * program's file, and opening a target with the desktop's opener. The scripts report by writing
 * files, which the tests then read. The opener tests put a fake `xdg-open` first in PATH and
 * restore PATH right after the calls.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>

#include <thread>

#include "support/temp_dir.h"

namespace hd {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Writes the script and makes it executable, so it can be started directly through its `#!` line.
// A second call with the same name replaces the earlier script.
Path write_script(const TempDir& dir, const std::string& name, const std::string& body) {
  Path script = dir / name;
  write_text(script, "#!/bin/sh\n" + body);
  ::chmod(script.c_str(), 0755);
  return script;
}

TEST(ProcessRunner, PassesArgumentsEnvironmentAndFolderExactly) {
  TempDir dir;
  std::filesystem::create_directories(dir / "work folder");
  Path script =
      write_script(dir, "game.sh",
                   "pwd > \"$OUT\"\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$OUT\"; done\n"
                   "printf 'token=%s\\n' \"${QMW_TOKEN-unset}\" >> \"$OUT\"\nexit 7\n");
  ProcessSpec spec;
  spec.program = script;
  // No shell reads these on the way, so `$HOME` and the semicolon must arrive as plain characters
  // and a space must not split an argument.
  spec.arguments = {"--data-dir=/a path/with spaces", "$HOME; rm -rf /", ""};
  spec.working_folder = dir / "work folder";
  std::vector<std::string> env = {"OUT=" + (dir / "out.txt").string(), "QMW_TOKEN=secret",
                                  "PATH=/usr/bin:/bin"};
  // The script prints `${QMW_TOKEN-unset}`, which gives "unset" only if the variable does not
  // exist. An entry left behind with an empty value would print nothing there and fail the test.
  remove_environment_entry(env, "QMW_TOKEN");
  spec.environment = env;
  auto process = process_runner().start(spec);
  ASSERT_TRUE(process.ok()) << process.error().chain();
  EXPECT_GT((*process)->pid(), 0);
  auto code = (*process)->wait();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 7);
  EXPECT_EQ(read_text(dir / "out.txt"),
            (dir / "work folder").string() +
                "\n[--data-dir=/a path/with spaces]\n[$HOME; rm -rf /]\n[]\ntoken=unset\n");
}

TEST(ProcessRunner, AnExitCodeIsToldApartFromASignal) {
  TempDir dir;
  // Exactly one of `code` and `signal` is set in each case. `wait` folds both into one number the
  // way shells do, 128 plus the signal: SIGKILL is 9 and gives 137, which a program could also
  // return by itself.
  struct Case {
    const char* body;
    std::optional<int> code;
    std::optional<int> signal;
    int legacy_code;  // what `wait` gives
  };
  const Case cases[] = {
      {"exit 0\n", 0, std::nullopt, 0},
      {"exit 3\n", 3, std::nullopt, 3},
      {"kill -KILL $$\n", std::nullopt, SIGKILL, 128 + SIGKILL},
      {"kill -TERM $$\n", std::nullopt, SIGTERM, 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ProcessSpec spec;
    spec.program = write_script(dir, "game.sh", c.body);
    auto process = process_runner().start(spec);
    ASSERT_TRUE(process.ok()) << process.error().chain();
    auto exit = (*process)->wait_exit();
    ASSERT_TRUE(exit.ok()) << exit.error().chain();
    EXPECT_EQ(exit->code, c.code);
    EXPECT_EQ(exit->signal, c.signal);
    // Asking again reads what was seen; the pid is not waited on twice.
    EXPECT_EQ(*(*process)->wait(), c.legacy_code);
  }
}

TEST(ProcessRunner, MissingProgramIsASystemError) {
  ProcessSpec spec;
  spec.program = "/nonexistent/program";
  auto process = process_runner().start(spec);
  ASSERT_FALSE(process.ok());
  ASSERT_NE(process.error().find<IoError>(), nullptr);
  // The failed start is reported by `start` itself with the system's error number, not later as an
  // exit code of the child.
  EXPECT_EQ(process.error().find<IoError>()->code, ENOENT);
}

TEST(RunningProgramFile, NamesThisTestProgramNotTheFallback) {
  Path own = running_program_file("fallback");
  EXPECT_TRUE(own.is_absolute()) << own;
  // Tied to the name of the test binary, so renaming that target means changing this line.
  EXPECT_EQ(own.filename(), "platform_test");
  EXPECT_TRUE(std::filesystem::is_regular_file(own)) << own;
}

TEST(EnvironmentEntries, SetReplacesAndNamesAreChecked) {
  std::vector<std::string> env = {"A=1", "AB=2", "B=3"};
  set_environment_entry(env, "A", "x=y");
  remove_environment_entry(env, "B");
  // Names are matched whole: `AB` survives both the change to `A` and the removal of `B`. The
  // replaced entry ends up last, and its value may contain `=` because the first one ends the
  // name.
  EXPECT_EQ(env, (std::vector<std::string>{"AB=2", "A=x=y"}));
  EXPECT_TRUE(is_valid_environment_name("QMW_API"));
  EXPECT_FALSE(is_valid_environment_name(""));
  EXPECT_FALSE(is_valid_environment_name("A=B"));
  // The length 3 keeps the NUL and the `B` inside the view; a plain literal would be read as the
  // valid name `A`.
  EXPECT_FALSE(is_valid_environment_name(std::string_view("A\0B", 3)));
}

TEST(OpenWithDesktop, HandsTheTargetAsOneArgument) {
  TempDir dir;
  write_script(dir, "xdg-open", "printf '%s|%s' \"$#\" \"$1\" > \"$(dirname \"$0\")/opened\"\n");
  // Copied into a string because the setenv below may invalidate the pointer that getenv returned.
  std::string old_path = std::getenv("PATH");
  ::setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);
  Status status = open_with_desktop("http://www.studio.test/launcher/signin?a=1&b=2 x");
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(status.ok()) << status.error().chain();
  std::string opened;
  // The opener may still be running when the call returns, so its file is polled for up to 500
  // times 10 ms, about 5 seconds.
  for (int i = 0; i < 500 && opened.find('|') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    opened = read_text(dir / "opened");
  }
  EXPECT_EQ(opened, "1|http://www.studio.test/launcher/signin?a=1&b=2 x");
}

TEST(OpenWithDesktop, NeverHandsOverWhatTheOpenerWouldReadAsAnOption) {
  TempDir dir;
  // Appends with `>>`, so any target handed over earlier would stay visible in front of the last
  // one.
  write_script(dir, "xdg-open", "printf '%s' \"$1\" >> \"$(dirname \"$0\")/opened\"\n");
  std::string old_path = std::getenv("PATH");
  ::setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);
  for (const char* target : {"--help", "-", "--manual", ""}) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(open_with_desktop(target).ok());
  }
  // An allowed target opened last: once it is there, a refused one handed over before it
  // would be there too.
  Status last = open_with_desktop("http://127.0.0.1/last");
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(last.ok()) << last.error().chain();
  std::string opened;
  for (int i = 0; i < 500 && opened.find("/last") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    opened = read_text(dir / "opened");
  }
  EXPECT_EQ(opened, "http://127.0.0.1/last");
}

}  // namespace
}  // namespace hd
