#include "app_state.h"

#include "errors/user_message.h"

namespace hd::shell {

Result<Game> find_game(AppState& state, std::string_view game_id) {
  std::lock_guard core(state.core_mutex);
  auto game = hd::find_game(state.app, game_id);
  if (!game.ok()) return std::move(game).error();
  return **game;
}

Status ensure_not_busy(AppState& state, const Game& game) {
  {
    std::lock_guard running(state.running->mutex);
    if (state.running->game_id == game.id) return Error("Close " + game.name + " first.");
  }
  {
    std::lock_guard installing(state.installing_mutex);
    if (state.installing == game.id) {
      return Error("Wait for the install to finish, or stop it first.");
    }
  }
  return ok_status();
}

std::string command_error(const Error& error) {
  if (error.is<NoSuchGame>()) {
    const Error* layer = &error;
    while (layer != nullptr && !std::holds_alternative<NoSuchGame>(layer->kind())) {
      layer = layer->cause();
    }
    return layer->message();
  }
  return user_message(error);
}

}  // namespace hd::shell
