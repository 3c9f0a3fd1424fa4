#include "platform/environment_variables.h"
#include "platform/known_folders.h"

namespace hd {

std::optional<std::string> local_app_data_folder() {
  EnvironmentVariables& variables = environment_variables();
  // Relative values are to be ignored, as the base-directory convention says.
  std::optional<std::string> data_home = variables.get("XDG_DATA_HOME");
  if (data_home && !data_home->empty() && data_home->front() == '/') return data_home;
  std::optional<std::string> home = variables.get("HOME");
  if (!home || home->empty()) return std::nullopt;
  std::string folder = *home;
  if (folder.back() != '/') folder += '/';
  return folder + ".local/share";
}

}  // namespace hd
