// Helpers for tests that run the real window: child processes with their output in a
// file and their whole process group stopped by the guard, a private X server per test,
// X queries through the standard tools, and a small WebDriver client.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hd::testing {

// A started program in a process group of its own; stopped (the whole group) by the
// destructor even when an assertion failed.
class ChildProcess {
 public:
  // `environment`: the child's whole environment. Standard output and error go to `log`.
  static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& environment,
                                             const std::filesystem::path& log, int pass_fd = -1);
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The exit code (128 + signal), or none while it still runs after `timeout`.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
  bool running();
  void stop();

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  std::optional<int> exit_code_;
};

// Runs a command to its end (at most `timeout`); its standard output, or none on failure.
std::optional<std::string> run_and_capture(
    const std::vector<std::string>& argv, const std::vector<std::string>& environment,
    std::chrono::milliseconds timeout = std::chrono::seconds(20));

// An Xvfb of its own (display number chosen by the server).
class PrivateDisplay {
 public:
  // None when Xvfb is not installed or did not start.
  static std::unique_ptr<PrivateDisplay> start(const std::filesystem::path& folder);
  const std::string& name() const { return name_; }  // ":N"

 private:
  std::unique_ptr<ChildProcess> server_;
  std::string name_;
};

// A WebKitWebDriver on a free loopback port and one session at a time.
class WebDriver {
 public:
  static std::unique_ptr<WebDriver> start(const std::vector<std::string>& environment,
                                          const std::filesystem::path& log);
  ~WebDriver();

  // Starts the program with these arguments and drives its window; false on failure
  // (the reason in `last_error`).
  bool new_session(const std::string& binary, const std::vector<std::string>& args);
  void delete_session();
  // The script's value; a JSON object with key "error" when it failed.
  nlohmann::json execute(const std::string& script,
                         const nlohmann::json& args = nlohmann::json::array());
  nlohmann::json execute_async(const std::string& script,
                               const nlohmann::json& args = nlohmann::json::array());
  // Later scripts run in that frame of the current one (a number: its index), or in the top
  // frame for null; false when the driver refused.
  bool switch_to_frame(const nlohmann::json& frame);
  // Runs `script` (an expression) until it is true or the time is up.
  bool wait_until(const std::string& expression, std::chrono::milliseconds timeout);
  nlohmann::json get(const std::string& path);
  nlohmann::json post(const std::string& path, const nlohmann::json& body);
  // PNG bytes of the window.
  std::string screenshot();

  std::string last_error;

 private:
  std::unique_ptr<ChildProcess> driver_;
  std::string base_;
  std::string session_;
};

}  // namespace hd::testing
