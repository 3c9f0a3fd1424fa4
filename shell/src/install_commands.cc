// Starting and steering an install. The outcome never comes back as an answer: it arrives
// as the install task's events.
#include <exception>
#include <system_error>

#include "commands.h"
#include "install_task.h"

namespace hd::shell {

Answer start_install_command(ShellContext& context, const CommandArgs& args) {
  AppState& state = *context.state;
  Result<Game> game = find_game(state, args.text("game"));
  if (!game.ok()) return Answer::refuse(command_error(game.error()));
  {
    std::lock_guard running(state.running->mutex);
    if (state.running->game_id == game->id) {
      return Answer::refuse("Close " + game->name + " before updating it.");
    }
  }
  {
    // Check and claim under one hold, so two calls can never both claim the slot.
    std::lock_guard installing(state.installing_mutex);
    if (state.installing == game->id) return Answer::refuse("An install is already running.");
    if (state.installing) {
      return Answer::refuse("Another game is installing. Wait for it to finish, or stop it first.");
    }
    state.installing = game->id;
  }
  auto control = std::make_shared<InstallControl>();
  {
    std::lock_guard current(state.control_mutex);
    state.control = control;
  }
  try {
    start_install_task({context.state, context.host, *std::move(game), control,
                        args.boolean("verify")});
  } catch (const std::system_error&) {
    // No task will clear the slot, so give it back.
    std::lock_guard installing(state.installing_mutex);
    state.installing.reset();
    throw;
  }
  return Answer::null();
}

Answer pause_install_command(ShellContext& context, const CommandArgs& args) {
  AppState& state = *context.state;
  std::lock_guard current(state.control_mutex);
  state.control->paused = args.boolean("paused");
  return Answer::null();
}

Answer cancel_install_command(ShellContext& context) {
  AppState& state = *context.state;
  std::lock_guard current(state.control_mutex);
  // Stopped first, so a pipeline waiting in a pause sees the stop as it wakes.
  state.control->cancelled = true;
  state.control->paused = false;
  return Answer::null();
}

}  // namespace hd::shell
