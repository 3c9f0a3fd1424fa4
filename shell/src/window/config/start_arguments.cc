/*
 * Finds each flag by its own search of the whole list, so their order does not matter.
 */
#include "config/start_arguments.h"

#include <algorithm>

namespace hd::window {

StartArguments parse_start_arguments(const std::vector<std::string>& arguments) {
  StartArguments parsed;
  parsed.staging = std::find(arguments.begin(), arguments.end(), "--staging") != arguments.end();
  parsed.automation =
      std::find(arguments.begin(), arguments.end(), "--automation") != arguments.end();
  auto flag = std::find(arguments.begin(), arguments.end(), "--token-file");
  // As the last argument the flag sets nothing; in "--token-file --staging" the second word counts
  // both as the file and as its own flag.
  if (flag != arguments.end() && flag + 1 != arguments.end()) parsed.token_file = *(flag + 1);
  return parsed;
}

}  // namespace hd::window
