/*
 * Resolves a game's install folder and channel, starts it with the App's environment and token,
 * and hands the running process to the caller.
 */
#include "app/game_launch.h"

#include "catalogue/game_folders.h"
#include "install/game_start.h"

namespace hd {

Result<std::unique_ptr<Process>> launch_game(App& app, const Game& game) {
  Path folder = game_install_dir(app.settings, game);
  std::string channel = chosen_channel(app, game);
  ASSIGN_OR_RETURN(std::unique_ptr<Process> process,
                   start_game(game, folder, app.settings.environment, app.api.token(), channel));
  // Reached only after a successful start, so a failed launch leaves the recorded last game
  // unchanged.
  app.settings.last_game = game.id;
  (void)write_settings(app.settings);
  return process;
}

}  // namespace hd
