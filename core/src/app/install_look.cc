/*
 * Gathers three separate probes of one folder into a plain record; none depends on another's
 * answer, so a folder without a readable build still reports its program and rollback state.
 */
#include "app/install_look.h"

#include "install/game_start.h"
#include "install/install_index.h"
#include "install/rollback.h"

namespace hd {

InstallLook look_at_install(const Game& game, const Path& folder) {
  InstallLook look;
  look.installed = find_executable(game, folder).has_value();
  look.build = installed_build(folder);
  look.can_roll_back = can_roll_back(folder);
  return look;
}

}  // namespace hd
