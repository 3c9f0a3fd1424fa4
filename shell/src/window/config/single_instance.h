// One running launcher per user: the first start listens on a Unix socket; a later start
// connects, hands over "show" and ends without building anything. The check-and-bind is
// serialised by a lock file beside the socket, and a socket left behind by a killed
// instance (nobody listening) is replaced. Its socket calls are the shell platform's
// (platform/local_socket.h); no GTK: the window layer turns a handed-over "show" into
// raising its window.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "errors/result.h"
#include "platform/file_system.h"
#include "platform/local_socket.h"

namespace hd::window {

// `$XDG_RUNTIME_DIR/<name>.sock` when that variable is set and not empty, else
// `<name>.sock` in the launcher's data folder.
Path instance_socket_path(std::string_view name);

class SingleInstance {
 public:
  enum class Role { Primary, HandedOver };

  // Hands "show" to a running instance, or becomes the running one. Errors: the folder,
  // the lock or the socket could not be made (the caller should simply run alone).
  static Result<std::unique_ptr<SingleInstance>> claim(const Path& socket_path);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Role role() const { return role_; }

  // Primary only: answers every later start on a thread of its own, calling `on_show`
  // there for each "show" handed over. Call once; the object must outlive the serving.
  void serve(std::function<void()> on_show);

 private:
  SingleInstance(Role role, std::optional<shell::LocalListener> listener)
      : role_(role), listener_(std::move(listener)) {}

  Role role_;
  std::optional<shell::LocalListener> listener_;  // Primary only
  std::thread server_;
};

}  // namespace hd::window
