#include "support/window_control.h"

#include <string>

namespace hd::testing {
namespace {

constexpr int kAnswerWaitMs = 60000;

// One line from the window; empty when it closed or did not answer in time.
std::string line_from(shell::LocalConnection& connection) {
  std::string line;
  while (line.empty() || line.back() != '\n') {
    std::string more = connection.receive_some(1, kAnswerWaitMs);
    if (more.empty()) return {};
    line += more;
  }
  line.pop_back();
  return line;
}

}  // namespace

std::optional<shell::LocalConnection> WindowControl::ask(const char* line) {
  Result<std::optional<shell::LocalConnection>> connection = shell::connect_local_socket(socket_);
  if (!connection.ok() || !*connection) return std::nullopt;
  if (!(*connection)->send_all(std::string(line) + "\n")) return std::nullopt;
  return std::move(*connection);
}

nlohmann::json WindowControl::tally() {
  std::optional<shell::LocalConnection> connection = ask("tally");
  if (!connection) return nullptr;
  std::string answer = line_from(*connection);
  return answer.empty() ? nlohmann::json() : nlohmann::json::parse(answer, nullptr, false);
}

std::unique_ptr<WindowControl::Hold> WindowControl::hold() {
  std::optional<shell::LocalConnection> connection = ask("hold");
  if (!connection || line_from(*connection) != "held") return nullptr;
  return std::make_unique<Hold>(std::move(*connection));
}

}  // namespace hd::testing
