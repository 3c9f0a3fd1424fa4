/*
 * Builds a game's data path under the games data root, and its install path from the settings
 * entry for its id, falling back to a library folder named after the game.
 */
#include "catalogue/game_folders.h"

#include <string>

#include "state/folders.h"

namespace hd {
namespace {

bool is_install_name_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
         c == '-' || c == '_';
}

}  // namespace

Path game_data_dir(const Game& game) {
  return join_folder_name(games_data_root(), game.folders.data);
}

Path default_install_dir(const Game& game) {
  std::string kept;
  for (char c : game.name) {
    if (is_install_name_character(c)) kept += c;
  }
  // Dropped characters can expose spaces at the ends: " Moon: Rise! " is kept as " Moon Rise ",
  // and cutting 9 characters from index 1 gives "Moon Rise".
  std::size_t begin = kept.find_first_not_of(' ');
  std::string name = begin == std::string::npos
                         ? std::string()
                         : kept.substr(begin, kept.find_last_not_of(' ') - begin + 1);
  if (name.empty()) name = game.id;
  return join_folder_name(library_dir(), name);
}

Path game_install_dir(const Settings& settings, const Game& game) {
  GameSettings entry = game_settings(settings, game.id);
  if (entry.install_dir) return Path(*entry.install_dir);
  return default_install_dir(game);
}

}  // namespace hd
