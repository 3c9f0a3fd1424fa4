// Starting a game: the `running` slot is claimed before the process exists and freed by
// the game's exit watcher (or at once when the start fails).
#include <system_error>

#include "app/game_launch.h"
#include "commands.h"
#include "game_watch.h"

namespace hd::shell {

Answer launch_command(ShellContext& context, const std::string& game_id) {
  AppState& state = *context.state;
  Result<Game> game = copy_game(state, game_id);
  if (!game.ok()) return Answer::refuse(command_error(game.error()));
  {
    auto running = state.running();
    if (*running == game->id) {
      return Answer::refuse(game->name + " is already running.");
    }
    if (*running) return Answer::refuse("Another game is running. Close it first.");
    *running = game->id;
  }
  auto free_slot = [&state] {
    auto running = state.running();
    running->reset();
  };
  Result<std::unique_ptr<Process>> process = Error("the game did not start");
  try {
    auto core = state.core();
    process = launch_game(core->app, *game);
  } catch (...) {
    free_slot();
    throw;
  }
  if (!process.ok()) {
    free_slot();
    return Answer::refuse(command_error(process.error()));
  }
  (void)context.host->minimize_main();
  GameWatch watch{std::move(process).value(), context.host, game->id, state.running_slot()};
  try {
    start_game_watch(watch);
  } catch (const std::system_error&) {
    // Without a thread of its own the game is watched here: the answer waits for its end,
    // but the slot is still freed and the exit still reported.
    watch_game_exit(std::move(watch));
  }
  return Answer::null();
}

}  // namespace hd::shell
