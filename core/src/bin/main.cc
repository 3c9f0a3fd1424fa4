/*
 * Runs one console command from its arguments to the exit code. Control passes from main through
 * take_options to run, whose Status becomes exit code 0, or 1 with a report on standard error.
 * Inside run the order matters: commands that need no chosen game return first, then the catalogue
 * is refreshed, and then a game is chosen and its options applied before the remaining command
 * words are compared.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "api/token_store.h"
#include "app/app.h"
#include "app/catalogue_refresh.h"
#include "bin/cli.h"
#include "platform/process_environment.h"
#include "state/settings.h"

namespace hd::cli {
namespace {

// The pointer refers into the App's catalogue, so it is valid only until that catalogue is
// replaced. Without a game option the first game in the list is taken.
Result<const Game*> choose_game(const App& app, const Options& options) {
  if (options.game) return find_game(app, *options.game);
  if (!app.catalogue || app.catalogue->games.empty()) {
    return Error("the library is empty (sign in, or check the connection)");
  }
  return &app.catalogue->games.front();
}

// A relative folder is saved absolute, so a run from another folder finds the same install.
Status apply_game_options(App& app, const Game& game, const Options& options) {
  if (options.dir) {
    ASSIGN_OR_RETURN(Path dir, absolute_path(Path(*options.dir)));
    // Normalising removes "." and ".." pieces: "../b" given in /home/a becomes /home/b.
    game_settings_mut(app.settings, game.id).install_dir = dir.lexically_normal().string();
  }
  if (options.channel) game_settings_mut(app.settings, game.id).channel = *options.channel;
  return ok_status();
}

Status run(const Options& options) {
  // Set before the App is created, so that whatever reads the variable from then on sees the given
  // path.
  if (options.token_file) {
    RETURN_IF_ERROR(set_environment_variable(token_file_variable(), *options.token_file));
  }
  // A bare folder can be uninstalled without an App, a sign-in or a catalogue; with a game option
  // the command goes the long way below.
  if (options.command == "uninstall" && !options.game && options.dir) {
    return uninstall_dir(*options.dir);
  }
  App app = App::create(options.staging ? std::optional(Environment::Staging) : std::nullopt);
  const std::string& command = options.command;
  if (command == "signin") return sign_in(app, options);
  if (command == "signout") return sign_out(app);
  if (command == "uninstall-games") return uninstall_games(app);
  if (command == "forget-game-data") return forget_game_data(app);

  (void)refresh_catalogue(app);
  if (command == "games") return list_games(app);

  ASSIGN_OR_RETURN(const Game* chosen, choose_game(app, options));
  // The command may replace the App's catalogue, so it works on a copy.
  Game game = *chosen;
  RETURN_IF_ERROR(apply_game_options(app, game, options));
  if (command == "status") return report_status(app, game);
  if (command == "check") return report_update_check(app, game);
  if (command == "install") return install(app, game, options, VerifyFiles::No);
  if (command == "verify") return install(app, game, options, VerifyFiles::Yes);
  if (command == "launch") return launch(app, game);
  if (command == "rollback") return roll_back(app, game);
  if (command == "uninstall") return uninstall(app, game);
  return Error("unknown command " + command);
}

}  // namespace
}  // namespace hd::cli

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  hd::Status outcome = hd::cli::run(hd::cli::take_options(std::move(arguments)));
  if (outcome.ok()) return 0;
  // Flushed first, so that earlier output comes before the report when both streams go to the same
  // place.
  std::fflush(stdout);
  std::string report = hd::cli::error_report(outcome.error());
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  return 1;
}
