#include "state/folders.h"

#include <optional>
#include <string>

#include "catalogue/catalogue.h"
#include "encoding/unicode.h"
#include "platform/environment_variables.h"
#include "platform/known_folders.h"
#include "state/registry_value.h"
#include "state/settings.h"

namespace hd {
namespace {

// `{envPrefix}_{suffix}` when it is set to UTF-8 text.
std::optional<std::string> folder_variable(std::string_view suffix) {
  std::string name = product().envPrefix + "_" + std::string(suffix);
  std::optional<std::string> value = environment_variables().get(name);
  if (value && !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

bool is_install_name_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
         c == '-' || c == '_';
}

}  // namespace

Path join_folder_name(const Path& base, std::string_view name) {
  std::string joined = base.string();
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined.append(name);
  return Path(joined);
}

Path local_app_data() {
  std::optional<std::string> folder = local_app_data_folder();
  return folder ? Path(*folder) : Path(".");
}

Path data_dir() {
  if (std::optional<std::string> value = folder_variable("DATA_DIR")) return Path(*value);
  if (std::optional<std::string> value = read_registry_string("DataDir")) return Path(*value);
  return join_folder_name(local_app_data(), product().folders.data);
}

Path library_dir() {
  if (folder_variable("DATA_DIR")) return join_folder_name(data_dir(), product().folders.library);
  if (std::optional<std::string> value = read_registry_string("LibraryDir")) return Path(*value);
  return join_folder_name(data_dir(), product().folders.library);
}

Path game_data_dir(const Game& game) {
  if (std::optional<std::string> value = folder_variable("GAME_DATA_DIR")) {
    return join_folder_name(Path(*value), game.folders.data);
  }
  return join_folder_name(local_app_data(), game.folders.data);
}

Path catalogue_cache_path(Environment environment) {
  return join_folder_name(data_dir(),
                          "catalogue-" + std::string(environment_name(environment)) + ".json");
}

Path default_install_dir(const Game& game) {
  std::string kept;
  for (char c : game.name) {
    if (is_install_name_character(c)) kept += c;
  }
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
