// What the launcher shows of a game's install folder, read without changing it and without
// taking the folder's lock: the engine's records stay behind this.
#pragma once

#include <optional>
#include <string>

#include "catalogue/catalogue.h"
#include "platform/file_system.h"

namespace hd {

struct InstallLook {
  // The game's program is there to start.
  bool installed = false;
  // The build the install index names; none without a readable index.
  std::optional<std::string> build;
  // A previous folder is there to go back to.
  bool can_roll_back = false;
};

InstallLook look_at_install(const Game& game, const Path& folder);

}  // namespace hd
