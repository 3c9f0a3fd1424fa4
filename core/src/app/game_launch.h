// Starting a game from the App: its install folder, its chosen channel, the App's
// environment and sign-in token.
#pragma once

#include <memory>

#include "app/app.h"
#include "platform/process.h"

namespace hd {

// Starts the game and records it as the last game played (a failed settings write is
// dropped; the game runs). Errors: `NotInstalled` with the game's name, "start {}".
Result<std::unique_ptr<Process>> launch_game(App& app, const Game& game);

}  // namespace hd
