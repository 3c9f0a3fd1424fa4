/*
 * Walks a copy of the catalogue's games and has each one's install folder recovered; without a
 * catalogue it does nothing.
 */
#include "install_recovery.h"

#include <vector>

#include "catalogue/game_folders.h"
#include "install/folder_lock.h"

namespace hd::shell {

void recover_interrupted_installs(AppState& state) {
  auto lock = state.core();
  if (!lock->app.catalogue) return;
  std::vector<Game> games = lock->app.catalogue->games;
  for (const Game& game : games) {
    (void)recover_install_folder(game_install_dir(lock->app.settings, game));
  }
}

}  // namespace hd::shell
