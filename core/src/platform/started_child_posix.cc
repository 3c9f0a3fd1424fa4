#include "platform/started_child.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

extern char** environ;

namespace hd {
namespace {

// The fixed number the child finds its end of the socket under.
constexpr int kChildSignalFd = 3;
constexpr char kSignOfLife = '1';
// At the end of the watch the launcher asks; a program that still works answers.
constexpr char kQuestion = '?';
constexpr char kAnswer = '!';

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Keeps `fd` off the child's fixed number, so the child's dup2 onto it is never a no-op
// that keeps CLOEXEC. `fd` stays as it was on failure.
Status keep_off_child_number(int& fd) {
  if (fd != kChildSignalFd) return {};
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kChildSignalFd + 1);
  if (moved < 0) return errno_error().context("could not move a descriptor");
  ::close(fd);
  fd = moved;
  return {};
}

Status open_pipe(int& read_end, int& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno_error().context("could not make a pipe");
  read_end = fds[0];
  write_end = fds[1];
  Status kept = keep_off_child_number(write_end);
  if (!kept.ok()) {
    close_fd(read_end);
    close_fd(write_end);
  }
  return kept;
}

// The launcher's end and the child's; both ways, so the launcher can ask.
Status open_socket_pair(int& own_end, int& child_end) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return errno_error().context("could not make a socket pair");
  }
  own_end = fds[0];
  child_end = fds[1];
  Status kept = keep_off_child_number(child_end);
  if (!kept.ok()) {
    close_fd(own_end);
    close_fd(child_end);
  }
  return kept;
}

// One byte to the other end; false once that end has gone. Never raises SIGPIPE on a
// socket; a pipe (from a launcher of before the question) is written plainly.
bool send_byte(int fd, char byte) {
  while (true) {
    ssize_t sent = ::send(fd, &byte, 1, MSG_NOSIGNAL);
    if (sent < 0 && errno == ENOTSOCK) sent = ::write(fd, &byte, 1);
    if (sent < 0 && errno == EINTR) continue;
    return sent == 1;
  }
}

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

struct ProcessFacts {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
};

std::vector<ProcessFacts> all_processes() {
  std::vector<ProcessFacts> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = ::readdir(proc)) {
    std::string_view name = entry->d_name;
    pid_t pid = 0;
    auto [end, failed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (failed != std::errc() || end != name.data() + name.size()) continue;
    std::string stat = process_stat_line(pid);
    // The command name may hold anything, so the fields are read after its last ')'.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    ProcessFacts facts;
    facts.pid = pid;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d %d", &state, &facts.parent, &facts.group,
                    &facts.session) != 4) {
      continue;
    }
    found.push_back(facts);
  }
  ::closedir(proc);
  return found;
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
  // Only the starter's socket (or an older starter's pipe) is written to: a stray variable
  // must not send a byte into anything else.
  struct stat facts {};
  if (::fstat(fd, &facts) != 0 || !(S_ISSOCK(facts.st_mode) || S_ISFIFO(facts.st_mode))) return -1;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

void send_started_signal(int fd) {
  if (fd >= 0) send_byte(fd, kSignOfLife);
}

void serve_starter_until_it_ends(int fd, const std::function<bool()>& still_works) {
  if (fd < 0) return;
  while (true) {
    pollfd waiting{fd, POLLIN, 0};
    int ready = ::poll(&waiting, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    // Without input the starter has gone: a pipe's write end reports an error once nobody
    // holds its read end; a socket reads its end.
    if (ready < 0 || (waiting.revents & POLLIN) == 0) break;
    char byte = 0;
    ssize_t got = ::read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (byte == kQuestion && still_works()) send_byte(fd, kAnswer);
  }
  ::close(fd);
}

Result<std::unique_ptr<StartedChild>> StartedChild::start(
    const Path& program, const std::vector<std::string>& arguments) {
  std::unique_ptr<StartedChild> child(new StartedChild());
  RETURN_IF_ERROR(open_pipe(child->cancel_read_, child->cancel_write_));
  int signal_write = -1;
  RETURN_IF_ERROR(open_socket_pair(child->signal_, signal_write));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, signal_write, kChildSignalFd);
  // A session (and so a group) of its own: a refused program is ended with what it started,
  // and the launcher's own terminal signals never reach it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<std::string> args = arguments;
  std::vector<std::string> environment = environment_with_signal();
  std::vector<char*> arg_pointers = c_strings(args);
  std::vector<char*> environment_pointers = c_strings(environment);
  pid_t pid = -1;
  int failed = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, arg_pointers.data(),
                             environment_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // Only the child holds the write end now: its end, however it comes, closes the pipe.
  close_fd(signal_write);
  if (failed != 0) return errno_error(failed).context("could not start " + program.string());
  child->pid_ = pid;
  child->pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return child;
}

StartedChild::~StartedChild() {
  close_fd(pidfd_);
  close_fd(signal_);
  close_fd(cancel_read_);
  close_fd(cancel_write_);
}

void StartedChild::cancel() {
  char byte = 'x';
  while (::write(cancel_write_, &byte, 1) < 0 && errno == EINTR) {
  }
}

Status StartedChild::wait_until_up(std::chrono::milliseconds timeout,
                                   std::chrono::milliseconds stays_up,
                                   std::chrono::milliseconds answer_within) {
  auto fail = [](const std::string& how) { return Error(how); };
  auto seconds = [](std::chrono::milliseconds span) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(span).count()) + " s";
  };
  // Waiting for the sign of life, watching the program that sent it, waiting for its answer.
  enum class Phase { Signal, Watch, Answer };
  Phase phase = Phase::Signal;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (phase == Phase::Signal)
        return fail("it did not say it was up within " + seconds(timeout));
      if (phase == Phase::Answer) {
        return fail("it did not answer within " + seconds(answer_within) + " of being asked");
      }
      // Still running at the end of the watch; a release that hangs runs too.
      if (!send_byte(signal_, kQuestion)) return fail("it closed its signal before it answered");
      phase = Phase::Answer;
      deadline = std::chrono::steady_clock::now() + answer_within;
      continue;
    }
    pollfd waiting[3] = {{cancel_read_, POLLIN, 0},
                         {pidfd_, POLLIN, 0},
                         {phase == Phase::Watch ? -1 : signal_, POLLIN, 0}};
    int ready = ::poll(waiting, 3, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno_error().context("could not wait for the new launcher");
    if (ready == 0) continue;
    if (waiting[0].revents != 0) return fail("the launcher was closed while the new one started");
    // A byte written right before the end still counts as said: read it first.
    if (waiting[2].revents != 0) {
      char byte = 0;
      ssize_t got = ::read(signal_, &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got == 1 && phase == Phase::Signal && byte == kSignOfLife) {
        phase = Phase::Watch;
        deadline = std::chrono::steady_clock::now() + stays_up;
        continue;
      }
      if (got == 1 && phase == Phase::Answer && byte == kAnswer) return {};
      if (got == 1) {
        return fail(phase == Phase::Signal ? "it sent something other than its sign of life"
                                           : "it answered something other than its answer");
      }
      // The socket closed: the child ended or let go of it; either way it is not up.
      if (waiting[1].revents == 0) {
        return fail(phase == Phase::Signal ? "it closed its signal before it was up"
                                           : "it closed its signal before it answered");
      }
    }
    if (waiting[1].revents != 0) {
      switch (phase) {
        case Phase::Signal:
          return fail("it ended before it was up");
        case Phase::Watch:
          return fail("it ended within " + seconds(stays_up) + " of coming up");
        case Phase::Answer:
          return fail("it ended before it answered");
      }
    }
  }
}

void StartedChild::end() {
  if (reaped_ || pid_ <= 0) return;
  // Stop each process of the tree as it is found, so none forks past the search, then end
  // them all at once.
  std::set<pid_t> tree{pid_};
  ::kill(pid_, SIGSTOP);
  bool grew = true;
  while (grew) {
    grew = false;
    for (const ProcessFacts& facts : all_processes()) {
      if (tree.count(facts.pid) != 0) continue;
      bool belongs = tree.count(facts.parent) != 0 || facts.session == pid_ || facts.group == pid_;
      if (!belongs) continue;
      ::kill(facts.pid, SIGSTOP);
      tree.insert(facts.pid);
      grew = true;
    }
  }
  ::kill(-pid_, SIGKILL);
  for (pid_t member : tree) ::kill(member, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exit_status_ = status;
  reaped_ = true;
}

Status start_and_wait_until_up(const Path& program, const std::vector<std::string>& arguments,
                               std::chrono::milliseconds timeout,
                               std::chrono::milliseconds stays_up,
                               std::chrono::milliseconds answer_within) {
  ASSIGN_OR_RETURN(std::unique_ptr<StartedChild> child, StartedChild::start(program, arguments));
  Status up = child->wait_until_up(timeout, stays_up, answer_within);
  if (up.ok()) return {};
  child->end();
  return std::move(up).error().context("start " + program.string());
}

}  // namespace hd
