#include "single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "state/folders.h"

namespace hd::window {
namespace {

constexpr std::string_view kShow = "show\n";
constexpr std::string_view kAcknowledged = "ok\n";
constexpr int kAnswerTimeoutMs = 5000;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

Result<sockaddr_un> socket_address(const Path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) {
    return Error("the instance socket path is too long: " + text);
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Reads until `wanted` bytes came, the peer closed, or the time ran out.
std::string read_some(int fd, std::size_t wanted, int timeout_ms) {
  std::string got;
  while (got.size() < wanted) {
    pollfd waiting{fd, POLLIN, 0};
    int ready = ::poll(&waiting, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[64];
    ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, wanted - got.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Path instance_socket_path(std::string_view name) {
  std::string file = std::string(name) + ".sock";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') return Path(runtime) / file;
  return data_dir() / file;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const Path& socket_path) {
  ASSIGN_OR_RETURN(sockaddr_un address, socket_address(socket_path));
  std::error_code ignored;
  std::filesystem::create_directories(socket_path.parent_path(), ignored);

  Path lock_path = socket_path;
  lock_path += ".lock";
  FileDescriptor lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) return errno_error().context("could not open " + lock_path.string());
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return errno_error().context("could not lock " + lock_path.string());
  }

  FileDescriptor client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client.get() < 0) return errno_error().context("could not make a socket");
  if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    // Somebody listens: hand over. A running instance that does not answer in time is
    // still running, so this start ends all the same.
    if (write_all(client.get(), kShow))
      read_some(client.get(), kAcknowledged.size(), kAnswerTimeoutMs);
    return std::unique_ptr<SingleInstance>(new SingleInstance(Role::HandedOver, -1));
  }
  if (errno != ENOENT && errno != ECONNREFUSED) {
    return errno_error().context("could not reach " + socket_path.string());
  }

  // Nobody listens: a socket file left by a killed instance goes.
  ::unlink(socket_path.c_str());
  FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return errno_error().context("could not make a socket");
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return errno_error().context("could not bind " + socket_path.string());
  }
  ::chmod(socket_path.c_str(), 0600);
  if (::listen(listener.get(), 8) != 0) {
    return errno_error().context("could not listen on " + socket_path.string());
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(Role::Primary, listener.release()));
}

SingleInstance::~SingleInstance() {
  if (listen_fd_ < 0) return;
  if (server_.joinable()) {
    ::shutdown(listen_fd_, SHUT_RDWR);  // wakes the blocked accept
    server_.join();
  }
  ::close(listen_fd_);
}

void SingleInstance::serve(std::function<void()> on_show) {
  server_ = std::thread([fd = listen_fd_, on_show = std::move(on_show)] {
    while (true) {
      int accepted = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      FileDescriptor peer(accepted);
      if (read_some(peer.get(), kShow.size(), kAnswerTimeoutMs) != kShow) continue;
      write_all(peer.get(), kAcknowledged);
      on_show();
    }
  });
}

}  // namespace hd::window
