// Where one game of the catalogue lives on disk: its data folder and its install folder.
// Built on the launcher's folders (`state/folders.h`), read afresh on every call; nothing
// is cached or created, and none of these fails.
#pragma once

#include "catalogue/catalogue.h"
#include "platform/file_system.h"
#include "state/settings.h"

namespace hd {

// The folder a game and the earlier launcher keep the game's data in.
Path game_data_dir(const Game& game);

// The library folder joined with the game's name reduced to ASCII letters, digits,
// space, '-' and '_' and trimmed of spaces; the game's id when nothing is left.
Path default_install_dir(const Game& game);

// The install folder the game's settings entry names, as stored, else the default one.
Path game_install_dir(const Settings& settings, const Game& game);

}  // namespace hd
