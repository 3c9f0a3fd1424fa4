// Starting and steering an install. The outcome never comes back as an answer: it arrives
// as the install task's events.
#include <exception>
#include <system_error>

#include "commands.h"
#include "install_task.h"

namespace hd::shell {

Answer start_install_command(ShellContext& context, const std::string& game_id, bool verify) {
  AppState& state = *context.state;
  Result<Game> game = copy_game(state, game_id);
  if (!game.ok()) return Answer::refuse(command_error(game.error()));
  {
    auto running = state.running();
    if (*running == game->id) {
      return Answer::refuse("Close " + game->name + " before updating it.");
    }
  }
  {
    // Check and claim under one hold, so two calls can never both claim the slot.
    auto installing = state.installing();
    if (*installing == game->id) return Answer::refuse("An install is already running.");
    if (*installing) {
      return Answer::refuse("Another game is installing. Wait for it to finish, or stop it first.");
    }
    *installing = game->id;
  }
  auto control = std::make_shared<InstallControl>();
  {
    auto current = state.control();
    *current = control;
  }
  try {
    start_install_task({context.state, context.host, *std::move(game), control, verify});
  } catch (const std::system_error&) {
    // No task will clear the slot, so give it back.
    auto installing = state.installing();
    installing->reset();
    throw;
  }
  return Answer::null();
}

Answer pause_install_command(ShellContext& context, bool paused) {
  AppState& state = *context.state;
  auto current = state.control();
  (*current)->set_paused(paused);
  return Answer::null();
}

Answer cancel_install_command(ShellContext& context) {
  AppState& state = *context.state;
  auto current = state.control();
  // Stopped first, so a pipeline waiting in a pause sees the stop as it wakes.
  (*current)->cancel();
  (*current)->set_paused(false);
  return Answer::null();
}

}  // namespace hd::shell
