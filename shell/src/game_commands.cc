// Commands on one installed game that run no background task: rollback, uninstall and the
// update check. All three wait while an install holds `core`.
#include "app/update_check.h"
#include "commands.h"
#include "view.h"

namespace hd::shell {
namespace {

using GameOperation = Status (*)(App&, const Game&);

// Rollback and uninstall: the same guard and reply around a different core operation.
Answer change_installed_game(ShellContext& context, const std::string& game_id,
                             GameOperation operation) {
  AppState& state = *context.state;
  Result<Game> game = copy_game(state, game_id);
  if (!game.ok()) return Answer::refuse(command_error(game.error()));
  Status free = ensure_not_busy(state, *game);
  if (!free.ok()) return Answer::refuse(free.error().message());
  {
    auto core = state.core();
    // Asked again under `core`: a launch or an install that claimed the game between the
    // two holds must not have its files changed under it. Either one now waits for `core`.
    free = ensure_not_busy(state, *game);
    if (!free.ok()) return Answer::refuse(free.error().message());
    Status done = operation(core->app, *game);
    if (!done.ok()) return Answer::refuse(command_error(done.error()));
  }
  return Answer::of(build_view(state));
}

}  // namespace

Answer rollback_command(ShellContext& context, const std::string& game) {
  return change_installed_game(context, game, rollback_game);
}

Answer uninstall_command(ShellContext& context, const std::string& game) {
  return change_installed_game(context, game, uninstall_game);
}

Answer check_update_command(ShellContext& context, const std::string& game_id) {
  AppState& state = *context.state;
  Result<Game> game = copy_game(state, game_id);
  if (!game.ok()) return Answer::refuse(command_error(game.error()));
  Result<UpdateCheck> check = [&] {
    auto core = state.core();
    return check_update(core->app, *game);
  }();
  if (!check.ok()) return Answer::refuse(command_error(check.error()));
  return Answer::of(update_check_json(*check));
}

}  // namespace hd::shell
