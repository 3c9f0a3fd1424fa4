// "launch", "rollback" and "uninstall".
#include <cstdio>

#include "app/game_launch.h"
#include "bin/cli.h"
#include "install/uninstall.h"

namespace hd::cli {

Status launch(App& app, const Game& game) {
  ASSIGN_OR_RETURN(std::unique_ptr<Process> process, launch_game(app, game));
  // The game outlives the console: the handle is dropped without waiting or ending it.
  std::printf("Started pid %d\n", process->pid());
  std::fflush(stdout);
  return ok_status();
}

Status roll_back(App& app, const Game& game) { return rollback_game(app, game); }

Status uninstall(App& app, const Game& game) { return uninstall_game(app, game); }

Status uninstall_dir(const std::string& dir) { return uninstall_folder(Path(dir)); }

}  // namespace hd::cli
