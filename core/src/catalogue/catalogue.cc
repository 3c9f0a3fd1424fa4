/*
 * Decides whether a game's entry may be used, by testing the strings that become folder names,
 * program paths and arguments. validate_game applies the small checks one after another and stops
 * at the first failure; nothing is changed or repaired.
 */
#include "catalogue/catalogue.h"

namespace hd {
namespace {

bool is_id_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_folder_name_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
         c == '.' || c == '_' || c == '-';
}

// "-data={dataDir}" passes. The size test asks for one character more than the placeholder, so the
// leading '-' cannot be part of it.
bool valid_data_dir_argument(std::string_view argument) {
  constexpr std::string_view kPlaceholder = "={dataDir}";
  return argument.size() >= 1 + kPlaceholder.size() && argument.front() == '-' &&
         argument.ends_with(kPlaceholder) && argument.find(' ') == std::string_view::npos;
}

}  // namespace

bool valid_folder_name(std::string_view name) {
  // Refusing a leading '.' also rules out "." and "..", and since '/' is not an allowed character,
  // a name cannot lead out of its parent folder.
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  for (char c : name) {
    if (!is_folder_name_character(c)) return false;
  }
  return true;
}

// The search for ".." covers the whole text, not path pieces, so "a..b/run.exe" is refused too.
bool is_safe_relative_path(std::string_view path) {
  return !path.empty() && !path.starts_with('/') && path.find("..") == std::string_view::npos &&
         path.find('\\') == std::string_view::npos && path.find(':') == std::string_view::npos;
}

bool validate_game(const Game& game) {
  if (game.id.empty()) return false;
  for (char c : game.id) {
    if (!is_id_character(c)) return false;
  }
  if (!valid_folder_name(game.folders.data) || !valid_folder_name(game.folders.defaultGame)) {
    return false;
  }
  for (const std::string& save : game.folders.saves) {
    if (!valid_folder_name(save)) return false;
  }
  for (const std::string& executable : game.build.executables) {
    if (!is_safe_relative_path(executable)) return false;
  }
  // The two optional values may be absent, but a value that is present and empty fails.
  if (game.build.prerequisites && !is_safe_relative_path(*game.build.prerequisites)) return false;
  if (game.build.passDataDirArg && !valid_data_dir_argument(*game.build.passDataDirArg)) {
    return false;
  }
  return true;
}

}  // namespace hd
