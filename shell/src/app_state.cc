/*
 * Helpers for command handlers: they read the shared state under its locks and turn failures into
 * sentences for the page.
 */
#include "app_state.h"

#include "errors/user_message.h"

namespace hd::shell {

Result<Game> copy_game(AppState& state, std::string_view game_id) {
  auto core = state.core();
  auto game = hd::find_game(core->app, game_id);
  if (!game.ok()) return std::move(game).error();
  // Copied while `core` is still held, as the pointer leads into the catalogue.
  return **game;
}

Status ensure_not_busy(AppState& state, const Game& game) {
  {
    auto running = state.running();
    if (*running == game.id) return Error("Close " + game.name + " first.");
  }
  {
    auto installing = state.installing();
    if (*installing == game.id) {
      return Error("Wait for the install to finish, or stop it first.");
    }
  }
  return ok_status();
}

std::string command_error(const Error& error) {
  if (error.is<NoSuchGame>()) {
    // The error may be wrapped: walk down the causes to the layer that is itself `NoSuchGame`, and
    // answer its text rather than the wrapper's.
    const Error* layer = &error;
    while (layer != nullptr && !std::holds_alternative<NoSuchGame>(layer->kind())) {
      layer = layer->cause();
    }
    return layer->message();
  }
  return user_message(error);
}

}  // namespace hd::shell
