// Starting programs: an explicit argument vector, environment and working folder, never
// through a shell. Tests install a fake `ProcessRunner` to script exit codes that real
// processes cannot give.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "errors/result.h"
#include "platform/file_system.h"

namespace hd {

// Where a child's standard output and standard error go.
enum class ChildOutput { Inherit, Discard };

struct ProcessSpec {
  Path program;
  std::vector<std::string> arguments;  // not counting the program itself
  std::optional<Path> working_folder;  // none: the launcher's own
  // The child's whole environment as "NAME=value" entries; none: the launcher's own.
  std::optional<std::vector<std::string>> environment;
  ChildOutput output = ChildOutput::Inherit;
};

// How a process ended: its exit code, or none when a signal ended it.
struct ProcessExit {
  std::optional<int> code;
  std::optional<int> signal;
};

class Process {
 public:
  virtual ~Process() = default;
  virtual int pid() const = 0;
  // Waits for the process to end and gives its exit code (128 + the signal number for a
  // process ended by a signal).
  virtual Result<int> wait() = 0;
  // The same wait, telling an exit code apart from a signal. Waiting only on this pid,
  // once: call one of the two waits from one thread.
  virtual Result<ProcessExit> wait_exit() {
    ASSIGN_OR_RETURN(int code, wait());
    return ProcessExit{code, std::nullopt};
  }
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Starts the program with the launcher's standard handles; does not wait.
  virtual Result<std::unique_ptr<Process>> start(const ProcessSpec& spec) = 0;
};

// The runner in use: the real one unless a test installed another.
ProcessRunner& process_runner();
ProcessRunner& real_process_runner();

class ScopedProcessRunner {
 public:
  explicit ScopedProcessRunner(ProcessRunner& replacement);
  ~ScopedProcessRunner();
  ScopedProcessRunner(const ScopedProcessRunner&) = delete;
  ScopedProcessRunner& operator=(const ScopedProcessRunner&) = delete;

 private:
  ProcessRunner* previous_;
};

// The running program's own file, read from the system; `fallback` (argv[0]) when that
// cannot be read.
Path running_program_file(const Path& fallback);

// The launcher's environment, as "NAME=value" entries.
std::vector<std::string> current_environment();

// A variable name a child may be given: not empty, no "=" and no NUL.
bool is_valid_environment_name(std::string_view name);

// Sets (replacing any entry of that name) or removes one variable in an entry list.
void set_environment_entry(std::vector<std::string>& environment, std::string_view name,
                           std::string_view value);
void remove_environment_entry(std::vector<std::string>& environment, std::string_view name);

// Opens an address or a folder with the desktop's default program (`xdg-open`, the
// target as its one argument) without waiting for it. Fails when it cannot be started,
// and for an empty target or one starting with '-', which the opener would take as an
// option.
Status open_with_desktop(const std::string& target);

}  // namespace hd
