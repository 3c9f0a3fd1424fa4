/*
 * Wraps Unix stream sockets and a file lock in objects that close their descriptor when destroyed,
 * so an early error return leaks nothing. A listener binds a path and hands out one connection per
 * accepted client; a client connects to the same path, and bytes then pass through `send_all` and
 * `receive_some`. Both ends build their address with the same length check.
 */
#include "platform/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hd::shell {
namespace {

Result<sockaddr_un> socket_address(const Path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The terminating zero must fit too: with Linux's 108-byte field the longest accepted path has
  // 107 bytes.
  if (text.size() >= sizeof address.sun_path) {
    return Error("the instance socket path is too long: " + text);
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

void close_if_open(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

Status local_socket_path_fits(const Path& path) {
  RETURN_IF_ERROR(socket_address(path));
  return {};
}

LocalConnection::~LocalConnection() { close_if_open(fd_); }

bool LocalConnection::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE and could end the
    // process. One send may take only part, so the loop goes on with the rest.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Returns what arrived so far on timeout, end of stream or error, so a short result is the only
// sign of failure. The timeout starts anew for each wait.
std::string LocalConnection::receive_some(std::size_t wanted, int timeout_ms) {
  std::string got;
  while (got.size() < wanted) {
    pollfd waiting{fd_, POLLIN, 0};
    int ready = ::poll(&waiting, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[64];
    // Never reads past `wanted`: for 100 bytes, at most 64 are asked for first, then the remaining
    // 36.
    ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, wanted - got.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

Result<std::optional<LocalConnection>> connect_local_socket(const Path& path) {
  ASSIGN_OR_RETURN(sockaddr_un address, socket_address(path));
  LocalConnection client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client.fd_ < 0) return errno_error().context("could not make a socket");
  if (::connect(client.fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return std::optional<LocalConnection>(std::move(client));
  }
  // No file, or a file nobody listens on, means there is no one to reach: an empty answer, not an
  // error.
  if (errno != ENOENT && errno != ECONNREFUSED) {
    return errno_error().context("could not reach " + path.string());
  }
  return std::optional<LocalConnection>();
}

Result<LocalListener> LocalListener::listen_at(const Path& path) {
  ASSIGN_OR_RETURN(sockaddr_un address, socket_address(path));
  ::unlink(path.c_str());
  LocalListener listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.fd_ < 0) return errno_error().context("could not make a socket");
  if (::bind(listener.fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return errno_error().context("could not bind " + path.string());
  }
  ::chmod(path.c_str(), 0600);
  if (::listen(listener.fd_, 8) != 0) {
    return errno_error().context("could not listen on " + path.string());
  }
  return listener;
}

LocalListener::~LocalListener() { close_if_open(fd_); }

std::optional<LocalConnection> LocalListener::accept() {
  while (true) {
    int accepted = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted >= 0) return LocalConnection(accepted);
    // A client that gave up before being accepted is skipped; other errors, such as after
    // `shut_down`, end the wait with nothing.
    if (errno != EINTR && errno != ECONNABORTED) return std::nullopt;
  }
}

void LocalListener::shut_down() { ::shutdown(fd_, SHUT_RDWR); }  // wakes a blocked accept

// Blocks until the current holder lets go. Closing the descriptor releases the lock, and O_CLOEXEC
// keeps programs started later from inheriting it.
Result<WaitedFileLock> WaitedFileLock::take(const Path& path) {
  WaitedFileLock lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.fd_ < 0) return errno_error().context("could not open " + path.string());
  while (::flock(lock.fd_, LOCK_EX) != 0) {
    if (errno != EINTR) return errno_error().context("could not lock " + path.string());
  }
  return lock;
}

WaitedFileLock::~WaitedFileLock() { close_if_open(fd_); }

}  // namespace hd::shell
