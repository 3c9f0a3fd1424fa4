#include "platform/started_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace hd {
namespace {

// The fixed number the child finds its end of the pipe under.
constexpr int kChildSignalFd = 3;
constexpr char kSignOfLife = '1';

class Pipe {
 public:
  ~Pipe() {
    close_read();
    close_write();
  }
  Status open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno_error().context("could not make a pipe");
    read_ = fds[0];
    write_ = fds[1];
    // The child's dup2 onto its fixed number must not be a no-op that keeps CLOEXEC.
    if (write_ == kChildSignalFd) {
      int moved = ::fcntl(write_, F_DUPFD_CLOEXEC, kChildSignalFd + 1);
      if (moved < 0) return errno_error().context("could not move the pipe");
      ::close(write_);
      write_ = moved;
    }
    return {};
  }
  int read_end() const { return read_; }
  int write_end() const { return write_; }
  void close_read() {
    if (read_ >= 0) ::close(read_);
    read_ = -1;
  }
  void close_write() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
  }

 private:
  int read_ = -1;
  int write_ = -1;
};

std::vector<std::string> environment_with_signal() {
  std::vector<std::string> entries;
  std::string prefix = std::string(kStartedSignalVariable) + "=";
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::string_view(*entry).rfind(prefix, 0) != 0) entries.emplace_back(*entry);
  }
  entries.push_back(prefix + std::to_string(kChildSignalFd));
  return entries;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// True once the byte came; false on end of file, an error or the time running out.
bool wait_for_sign(int fd, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{fd, POLLIN, 0};
    int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char byte = 0;
    ssize_t got = ::read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    return got == 1 && byte == kSignOfLife;
  }
}

}  // namespace

int take_started_signal() {
  const char* text = std::getenv(kStartedSignalVariable);
  if (text == nullptr) return -1;
  std::string value = text;
  ::unsetenv(kStartedSignalVariable);
  int fd = -1;
  auto [end, failed] = std::from_chars(value.data(), value.data() + value.size(), fd);
  if (failed != std::errc() || end != value.data() + value.size() || fd < 0) return -1;
  // Only a pipe is written to: a stray variable must not send a byte into anything else.
  struct stat facts {};
  if (::fstat(fd, &facts) != 0 || !S_ISFIFO(facts.st_mode)) return -1;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

void send_started_signal(int fd) {
  if (fd < 0) return;
  char byte = kSignOfLife;
  while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(fd);
}

Status start_and_wait_until_up(const Path& program, const std::vector<std::string>& arguments,
                               std::chrono::milliseconds timeout) {
  Pipe pipe;
  RETURN_IF_ERROR(pipe.open());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe.write_end(), kChildSignalFd);
  std::vector<std::string> args = arguments;
  std::vector<std::string> environment = environment_with_signal();
  std::vector<char*> arg_pointers = c_strings(args);
  std::vector<char*> environment_pointers = c_strings(environment);
  pid_t child = -1;
  int failed = ::posix_spawn(&child, program.c_str(), &actions, nullptr, arg_pointers.data(),
                             environment_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    return errno_error(failed).context("could not start " + program.string());
  }
  // Only the child holds the write end now: its end, however it comes, closes the pipe.
  pipe.close_write();
  if (wait_for_sign(pipe.read_end(), timeout)) return {};

  ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  std::string how = "it showed no window within " + std::to_string(timeout.count() / 1000) + " s";
  if (WIFEXITED(status)) {
    how = "it ended with exit code " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL) {
    how = std::string("it ended with signal ") + ::strsignal(WTERMSIG(status));
  }
  if (WIFEXITED(status) || WTERMSIG(status) != SIGKILL) how += " before showing its window";
  return Error(how).context("start " + program.string());
}

}  // namespace hd
