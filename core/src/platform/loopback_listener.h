// A TCP listener on 127.0.0.1 and its connections, for the browser sign-in's redirect.
// Every wait takes a time-out, so a caller can look at its own deadline and cancel signal
// between waits; nothing here blocks without bound. Sockets are close-on-exec and writes
// never raise SIGPIPE.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "errors/result.h"

namespace hd {

// One accepted connection; closed when dropped.
class LoopbackConnection {
 public:
  explicit LoopbackConnection(int socket) : socket_(socket) {}
  ~LoopbackConnection();
  LoopbackConnection(LoopbackConnection&& other) noexcept;
  LoopbackConnection& operator=(LoopbackConnection&& other) noexcept;
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  // Waits up to `timeout` for bytes (or the peer's close) to be ready; true when they are.
  Result<bool> wait_readable(std::chrono::milliseconds timeout) const;
  // One read of up to `size` bytes, without waiting when `wait_readable` said so; 0 at the
  // peer's close.
  Result<std::size_t> read_some(char* buffer, std::size_t size) const;
  // Writes everything it can; the peer may have gone, so failures are not reported.
  void write_all(std::string_view bytes) const;
  void close();

 private:
  int socket_ = -1;
};

class LoopbackListener {
 public:
  // Binds 127.0.0.1 on a port the system picks and starts listening.
  static Result<LoopbackListener> bind();
  ~LoopbackListener();
  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  Result<std::uint16_t> port() const;
  // The next queued connection, waiting up to `timeout` for one; none when none came.
  Result<std::optional<LoopbackConnection>> accept(std::chrono::milliseconds timeout) const;
  void close();

 private:
  explicit LoopbackListener(int socket) : socket_(socket) {}
  int socket_ = -1;
};

}  // namespace hd
