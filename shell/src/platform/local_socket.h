// Unix-domain stream sockets named by a path, and a waited-for lock on a file, for the
// window's single instance. Plain POSIX; every descriptor closes with its object.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "errors/result.h"
#include "platform/file_system.h"

namespace hd::shell {

// Fails with "the instance socket path is too long: <path>" when no socket can have it.
Status local_socket_path_fits(const Path& path);

class LocalConnection;
Result<std::optional<LocalConnection>> connect_local_socket(const Path& path);

// One connected stream, either end.
class LocalConnection {
 public:
  explicit LocalConnection(int fd) : fd_(fd) {}
  ~LocalConnection();
  LocalConnection(LocalConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LocalConnection& operator=(LocalConnection&&) = delete;
  LocalConnection(const LocalConnection&) = delete;
  LocalConnection& operator=(const LocalConnection&) = delete;

  // Sends every byte; false when the peer went away.
  bool send_all(std::string_view bytes);
  // Reads until `wanted` bytes came, the peer closed, or `timeout_ms` passed without any.
  std::string receive_some(std::size_t wanted, int timeout_ms);

 private:
  friend Result<std::optional<LocalConnection>> connect_local_socket(const Path& path);
  int fd_;
};

// Connects to the socket at `path`; none when nobody listens there (no socket file, or
// one left by a process that ended). Errors: "could not make a socket", "could not reach
// <path>" and a path too long for a socket.
Result<std::optional<LocalConnection>> connect_local_socket(const Path& path);

// A socket listening at a path, readable and writable by this user only.
class LocalListener {
 public:
  // Replaces whatever file is at `path` (call it only once nobody listens there).
  static Result<LocalListener> listen_at(const Path& path);

  ~LocalListener();
  LocalListener(LocalListener&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LocalListener& operator=(LocalListener&&) = delete;
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;

  // Waits for the next peer; none once `shut_down` was called (from any thread).
  std::optional<LocalConnection> accept();
  void shut_down();

 private:
  explicit LocalListener(int fd) : fd_(fd) {}
  int fd_;
};

// An exclusive lock on the file at `path` (made when missing), waited for while another
// holds it; let go when destroyed. The file stays.
class WaitedFileLock {
 public:
  static Result<WaitedFileLock> take(const Path& path);

  ~WaitedFileLock();
  WaitedFileLock(WaitedFileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  WaitedFileLock& operator=(WaitedFileLock&&) = delete;
  WaitedFileLock(const WaitedFileLock&) = delete;
  WaitedFileLock& operator=(const WaitedFileLock&) = delete;

 private:
  explicit WaitedFileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace hd::shell
