// The console tool's shared pieces: the command line, the printers and the commands.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "errors/result.h"
#include "install/install_progress.h"
#include "install/run_install.h"

namespace hd::cli {

struct Options {
  std::optional<std::string> token_file;
  std::optional<std::string> dir;
  std::optional<std::string> channel;
  std::optional<std::string> build;
  std::optional<std::string> game;
  bool no_browser = false;
  bool staging = false;
  std::string command = "status";
};

// Takes the options and flags out of the arguments in their fixed order; the first
// remaining argument is the command word and the rest are ignored.
Options take_options(std::vector<std::string> arguments);

// One JSON document on standard output: two-space indentation, keys in byte order.
void print_json(const nlohmann::json& value);

// "Error: {message}" and, when it has causes, the "Caused by:" list.
std::string error_report(const Error& error);

// "{phase:<12} {done:>8.1} / {total:>8.1} MB  downloaded {downloaded:>8.1} MB  {rate:>6.1} MB/s"
// in decimal megabytes, without the line break.
std::string progress_line(const InstallProgress& progress);

// Decides which progress reports become lines: one only when more than 1000 ms have
// passed since the last line (or the start), and always the "finishing" one. Thread-safe:
// one lock covers the check, the update and the write.
class ProgressClock {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressClock(Clock::time_point start) : last_(start) {}
  // Writes the line through `write` when the report is due, under the lock.
  template <class Write>
  void report(const InstallProgress& progress, Clock::time_point now, Write&& write) {
    std::lock_guard lock(mutex_);
    auto elapsed_ms =
        now > last_ ? std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count()
                    : 0;
    if (elapsed_ms <= 1000 && progress.phase != "finishing") return;
    last_ = now;
    write(progress_line(progress));
  }

 private:
  std::mutex mutex_;
  Clock::time_point last_;
};

Status sign_in(App& app, const Options& options);
Status sign_out(App& app);
Status list_games(const App& app);
Status report_status(App& app, const Game& game);
Status report_update_check(const App& app, const Game& game);
Status install(App& app, const Game& game, const Options& options, VerifyFiles verify);
Status launch(App& app, const Game& game);
Status roll_back(App& app, const Game& game);
Status uninstall(App& app, const Game& game);
Status uninstall_dir(const std::string& dir);
Status uninstall_games(const App& app);
Status forget_game_data(const App& app);

}  // namespace hd::cli
