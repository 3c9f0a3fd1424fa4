#include "state/folders.h"

#include <optional>
#include <string>

#include "encoding/unicode.h"
#include "platform/environment_variables.h"
#include "platform/known_folders.h"
#include "state/registry_value.h"

namespace hd {
namespace {

// `{envPrefix}_{suffix}` when it is set to UTF-8 text.
std::optional<std::string> folder_variable(std::string_view suffix) {
  std::string name = product().envPrefix + "_" + std::string(suffix);
  std::optional<std::string> value = environment_variables().get(name);
  if (value && !is_valid_utf8(*value)) return std::nullopt;
  return value;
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

Path games_data_root() {
  if (std::optional<std::string> value = folder_variable("GAME_DATA_DIR")) return Path(*value);
  return local_app_data();
}

Path catalogue_cache_path(Environment environment) {
  return join_folder_name(data_dir(),
                          "catalogue-" + std::string(environment_name(environment)) + ".json");
}

}  // namespace hd
