/*
 * Wraps an IPv4 loopback TCP listener and its accepted connections in owning, move-only objects
 * over raw descriptors. A caller binds, asks for the port, then repeats accept and wait_readable
 * with short time-outs, both built on one poll helper. An interrupted or fruitless wait comes back
 * as a plain "not yet", so the caller's loop goes on, while other failures return the system's
 * error. A descriptor of -1 marks an object that owns nothing.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/loopback_listener.h"

namespace hd {
namespace {

constexpr int kListenQueue = 16;

// Ready for reading (or closed) within `timeout`; EINTR counts as not ready yet.
Result<bool> poll_readable(int socket, std::chrono::milliseconds timeout) {
  pollfd entry{socket, POLLIN, 0};
  // poll takes a negative count as no limit, so callers must pass zero or more.
  int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
  if (ready < 0) {
    if (errno == EINTR) return false;
    return errno_error();
  }
  return ready > 0;
}

// Resetting to -1 lets close run again, as the destructor does after an explicit close, without
// closing a number the system has since given to another file.
void close_socket(int& socket) {
  if (socket >= 0) ::close(socket);
  socket = -1;
}

}  // namespace

LoopbackConnection::~LoopbackConnection() { close(); }

LoopbackConnection::LoopbackConnection(LoopbackConnection&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)) {}

LoopbackConnection& LoopbackConnection::operator=(LoopbackConnection&& other) noexcept {
  // Without this check a self-move would close the very socket it is meant to keep.
  if (this != &other) {
    close();
    socket_ = std::exchange(other.socket_, -1);
  }
  return *this;
}

Result<bool> LoopbackConnection::wait_readable(std::chrono::milliseconds timeout) const {
  return poll_readable(socket_, timeout);
}

Result<std::size_t> LoopbackConnection::read_some(char* buffer, std::size_t size) const {
  while (true) {
    ssize_t got = ::recv(socket_, buffer, size, MSG_DONTWAIT);
    if (got >= 0) return static_cast<std::size_t>(got);
    // EAGAIN also ends here as an error, so wait for readiness first.
    if (errno != EINTR) return errno_error();
  }
}

void LoopbackConnection::write_all(std::string_view bytes) const {
  while (!bytes.empty()) {
    ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // A send that hits the time-out set in accept also fails, which ends the write with the rest
    // unsent.
    if (sent < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void LoopbackConnection::close() { close_socket(socket_); }

Result<LoopbackListener> LoopbackListener::bind() {
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return errno_error();
  // Owned from here on, so the failure return below closes the socket; the error is built from
  // errno before that close runs.
  LoopbackListener listener(socket);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket, kListenQueue) != 0) {
    return errno_error();
  }
  return listener;
}

LoopbackListener::~LoopbackListener() { close(); }

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    close();
    socket_ = std::exchange(other.socket_, -1);
  }
  return *this;
}

// bind asked for port 0, so the number the system chose has to be read back, in network byte
// order.
Result<std::uint16_t> LoopbackListener::port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return errno_error();
  }
  return ntohs(address.sin_port);
}

Result<std::optional<LoopbackConnection>> LoopbackListener::accept(
    std::chrono::milliseconds timeout) const {
  ASSIGN_OR_RETURN(bool ready, poll_readable(socket_, timeout));
  if (!ready) return std::optional<LoopbackConnection>();
  // Non-blocking, so a client that gave up between the poll and here cannot stall us.
  int connection = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (connection < 0) {
    // The waiting client vanished or a signal came; the listener still works, so this looks like a
    // time-out to the caller.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
      return std::optional<LoopbackConnection>();
    }
    return errno_error();
  }
  // Reads stay non-blocking (MSG_DONTWAIT after a poll); writes block, but only for a
  // while, so a browser that stops reading cannot hold the caller.
  int flags = ::fcntl(connection, F_GETFL);
  // Left non-blocking, send would fail once the socket buffer was full and write_all would drop
  // the rest.
  if (flags >= 0) ::fcntl(connection, F_SETFL, flags & ~O_NONBLOCK);
  // Five seconds for each send call, not for a whole write_all.
  timeval send_timeout{5, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
  return std::optional<LoopbackConnection>(LoopbackConnection(connection));
}

void LoopbackListener::close() { close_socket(socket_); }

}  // namespace hd
