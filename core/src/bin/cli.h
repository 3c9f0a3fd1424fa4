// The console tool's shared pieces: the command line, the printers and the commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "errors/result.h"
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
