/*
 * Starts child processes with posix_spawn, collects how they end, and edits "NAME=value" lists for
 * their environments. Callers reach the runner through process_runner(), which gives the installed
 * replacement or else the real one; open_with_desktop takes the same route, so a fake sees its
 * launches too. A started child stays a zombie after it ends until one of its waits has reaped it.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

#include "platform/process.h"

extern char** environ;

namespace hd {
namespace {

// Handle for one child. The destructor neither waits nor kills, so whoever holds it must call a
// wait to reap the child.
class PosixProcess final : public Process {
 public:
  explicit PosixProcess(pid_t pid) : pid_(pid) {}
  int pid() const override { return static_cast<int>(pid_); }

  Result<int> wait() override {
    ASSIGN_OR_RETURN(ProcessExit exit, wait_exit());
    // A child ended by signal 9 gives 128 + 9 = 137, the number a shell would report.
    return exit.code ? *exit.code : 128 + exit.signal.value_or(0);
  }

  Result<ProcessExit> wait_exit() override {
    // The first wait reaps the child, so a second waitpid would fail or could meet a reused pid;
    // later calls get the stored result. The field has no lock.
    if (exit_) return *exit_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return errno_error();
    }
    exit_ = ProcessExit{};
    if (WIFEXITED(status)) {
      exit_->code = WEXITSTATUS(status);
    } else {
      // With options 0 waitpid does not report merely stopped children, so a status that is no
      // normal exit means a signal.
      exit_->signal = WTERMSIG(status);
    }
    return *exit_;
  }

 private:
  pid_t pid_;
  std::optional<ProcessExit> exit_;
};

// Builds the null-terminated pointer array that posix_spawn expects. The pointers borrow from
// `texts`, which must outlive the array and stay unchanged, since growing it could move the
// strings.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

class PosixProcessRunner final : public ProcessRunner {
 public:
  Result<std::unique_ptr<Process>> start(const ProcessSpec& spec) override {
    std::vector<std::string> argv_texts;
    // By convention argv[0] is the program itself, which `arguments` leaves out.
    argv_texts.push_back(spec.program.string());
    argv_texts.insert(argv_texts.end(), spec.arguments.begin(), spec.arguments.end());
    std::vector<char*> argv = pointers(argv_texts);
    std::vector<std::string> env_texts =
        spec.environment ? *spec.environment : current_environment();
    std::vector<char*> envp = pointers(env_texts);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (spec.working_folder) {
      // glibc 2.29+: the child changes folder before exec, the parent's stays put.
      posix_spawn_file_actions_addchdir_np(&actions, spec.working_folder->c_str());
    }
    // Opened in the child as descriptors 1 and 2; standard input stays inherited.
    if (spec.output == ChildOutput::Discard) {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    int error =
        ::posix_spawn(&pid, spec.program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // Destroyed before the error check, so both outcomes release it.
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno, so it is passed on
    // explicitly.
    if (error != 0) return errno_error(error);
    return std::unique_ptr<Process>(new PosixProcess(pid));
  }
};

// Null means no replacement is installed.
std::atomic<ProcessRunner*> current{nullptr};

// The '=' must follow the name directly: "PATH" matches "PATH=/bin" but not "PATHEXT=x", where 'E'
// stands at index 4. The size test keeps that index in range.
bool entry_has_name(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
         entry[name.size()] == '=';
}

}  // namespace

ProcessRunner& real_process_runner() {
  static PosixProcessRunner instance;
  return instance;
}

ProcessRunner& process_runner() {
  ProcessRunner* installed = current.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : real_process_runner();
}

// Remembers what was installed before, so scopes can nest; they must end in reverse order for the
// right runner to come back.
ScopedProcessRunner::ScopedProcessRunner(ProcessRunner& replacement)
    : previous_(current.exchange(&replacement)) {}

ScopedProcessRunner::~ScopedProcessRunner() { current.store(previous_); }

Path running_program_file(const Path& fallback) {
  char buffer[PATH_MAX];
  // readlink adds no terminating NUL, so the string is built from the returned length.
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length > 0) return Path(std::string(buffer, static_cast<std::size_t>(length)));
  return fallback;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    entries.emplace_back(*entry);
  return entries;
}

bool is_valid_environment_name(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

void set_environment_entry(std::vector<std::string>& environment, std::string_view name,
                           std::string_view value) {
  // Removing first leaves exactly one entry for the name, at the end of the list, even if there
  // were duplicates.
  remove_environment_entry(environment, name);
  environment.push_back(std::string(name) + "=" + std::string(value));
}

void remove_environment_entry(std::vector<std::string>& environment, std::string_view name) {
  std::erase_if(environment, [&](const std::string& entry) { return entry_has_name(entry, name); });
}

Status open_with_desktop(const std::string& target) {
  // The opener reads any argument starting with '-' as one of its own options.
  if (target.empty() || target.front() == '-') {
    return Error("refused to open \"" + target + "\": the opener would read it as an option");
  }
  ProcessSpec spec;
  spec.program = "xdg-open";
  spec.arguments = {target};
  // Whatever the opener or the browser prints is not ours: the console tool's own output
  // carries only its progress lines and its error report.
  spec.output = ChildOutput::Discard;
  // posix_spawn does not search PATH; find the opener the way a shell would.
  std::string path_list = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
  // For "/usr/bin:/bin" (13 characters) the pieces end at 8 and 13; start then becomes 14 and the
  // loop stops. The first executable match wins.
  for (std::size_t start = 0; start <= path_list.size();) {
    std::size_t end = path_list.find(':', start);
    if (end == std::string::npos) end = path_list.size();
    Path candidate = Path(path_list.substr(start, end - start)) / "xdg-open";
    if (::access(candidate.c_str(), X_OK) == 0) {
      spec.program = candidate;
      break;
    }
    start = end + 1;
  }
  // A failed start returns here, before any thread exists.
  ASSIGN_OR_RETURN(std::unique_ptr<Process> opener, process_runner().start(spec));
  // The opener may run as long as the browser it hands over to (and a sign-in waits on
  // that browser), so it is reaped in the background instead of waited for here.
  std::thread([process = std::shared_ptr<Process>(std::move(opener))] {
    (void)process->wait();
  }).detach();
  // Success means the opener was started; its exit code is dropped.
  return {};
}

}  // namespace hd
