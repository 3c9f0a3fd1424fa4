#include "config/single_instance.h"

#include <cstdlib>
#include <string>
#include <thread>

#include "state/folders.h"

namespace hd::window {
namespace {

constexpr std::string_view kShow = "show\n";
constexpr std::string_view kAcknowledged = "ok\n";
constexpr int kAnswerTimeoutMs = 5000;

}  // namespace

Path instance_socket_path(std::string_view name) {
  std::string file = std::string(name) + ".sock";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') return Path(runtime) / file;
  return data_dir() / file;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const Path& socket_path) {
  RETURN_IF_ERROR(shell::local_socket_path_fits(socket_path));
  std::error_code ignored;
  std::filesystem::create_directories(socket_path.parent_path(), ignored);

  Path lock_path = socket_path;
  lock_path += ".lock";
  ASSIGN_OR_RETURN(shell::WaitedFileLock lock, shell::WaitedFileLock::take(lock_path));

  ASSIGN_OR_RETURN(std::optional<shell::LocalConnection> client,
                   shell::connect_local_socket(socket_path));
  if (client) {
    // Somebody listens: hand over. A running instance that does not answer in time is
    // still running, so this start ends all the same.
    if (client->send_all(kShow)) client->receive_some(kAcknowledged.size(), kAnswerTimeoutMs);
    return std::unique_ptr<SingleInstance>(new SingleInstance(Role::HandedOver, std::nullopt));
  }

  // Nobody listens: a socket file left by a killed instance goes.
  ASSIGN_OR_RETURN(shell::LocalListener listener, shell::LocalListener::listen_at(socket_path));
  return std::unique_ptr<SingleInstance>(new SingleInstance(Role::Primary, std::move(listener)));
}

SingleInstance::~SingleInstance() {
  if (!listener_) return;
  if (server_.joinable()) {
    listener_->shut_down();  // wakes the blocked accept
    server_.join();
  }
}

void SingleInstance::serve(std::function<void()> on_show) {
  server_ = std::thread([listener = &*listener_, on_show = std::move(on_show)] {
    while (std::optional<shell::LocalConnection> peer = listener->accept()) {
      if (peer->receive_some(kShow.size(), kAnswerTimeoutMs) != kShow) continue;
      peer->send_all(kAcknowledged);
      on_show();
    }
  });
}

}  // namespace hd::window
