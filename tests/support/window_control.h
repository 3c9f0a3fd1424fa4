// The test side of the window's test control (test builds): the window's work tally, and
// a hold on the window's thread that lasts while the `Hold` lives, even when the test fails.
#pragma once

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/file_system.h"
#include "platform/local_socket.h"

namespace hd::testing {

class WindowControl {
 public:
  explicit WindowControl(Path socket) : socket_(std::move(socket)) {}
  const Path& socket() const { return socket_; }

  // The tally once the window has done the work queued so far; null when it did not answer.
  nlohmann::json tally();

  class Hold {
   public:
    explicit Hold(shell::LocalConnection connection) : connection_(std::move(connection)) {}
    // The window's thread goes on when the hold goes.

   private:
    shell::LocalConnection connection_;
  };
  // Returns once the window's thread is held; none when the window did not answer.
  std::unique_ptr<Hold> hold();

 private:
  std::optional<shell::LocalConnection> ask(const char* line);
  Path socket_;
};

}  // namespace hd::testing
