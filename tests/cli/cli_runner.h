// Runs the built console tool as a child process with the test's environment, capturing
// its standard output, standard error and exit code.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace hd::testing {

struct CliRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// `extra` entries replace the variables of this process (none: removed for the child).

inline CliRun run_cli(const std::vector<std::string>& arguments, const Path& scratch,
                      const std::map<std::string, std::optional<std::string>>& extra = {},
                      const std::optional<Path>& working_folder = std::nullopt) {
  CliRun run;
  std::string program = std::string(HEARTHDOCK_BINARY_DIR) + "/tests/hearthdock-cli-test";
  std::vector<std::string> environment = current_environment();
  for (const auto& [name, value] : extra) {
    if (value) {
      set_environment_entry(environment, name, *value);
    } else {
      remove_environment_entry(environment, name);
    }
  }
  // Files of their own per run: a game started by one run may still be writing to its
  // standard output while the next run goes.
  static std::atomic<int> runs{0};
  std::string number = std::to_string(++runs);
  Path out_path = scratch / ("cli-stdout-" + number);
  Path err_path = scratch / ("cli-stderr-" + number);
  std::vector<char*> argv{program.data()};
  std::vector<std::string> args = arguments;
  for (std::string& argument : args) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  if (working_folder) posix_spawn_file_actions_addchdir_np(&actions, working_folder->c_str());
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    run.err = std::string("spawn failed: ") + std::strerror(spawned);
    return run;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = read_text(out_path);
  run.err = read_text(err_path);
  return run;
}

}  // namespace hd::testing
