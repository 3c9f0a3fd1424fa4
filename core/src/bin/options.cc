#include <algorithm>

#include "bin/cli.h"

namespace hd::cli {
namespace {

// The first occurrence and the argument after it, which is its value whatever it looks
// like; a name with nothing after it is dropped and counts as absent.
std::optional<std::string> take_option(std::vector<std::string>& arguments,
                                       const std::string& name) {
  auto found = std::find(arguments.begin(), arguments.end(), name);
  if (found == arguments.end()) return std::nullopt;
  found = arguments.erase(found);
  if (found == arguments.end()) return std::nullopt;
  std::string value = std::move(*found);
  arguments.erase(found);
  return value;
}

bool take_flag(std::vector<std::string>& arguments, const std::string& name) {
  auto found = std::find(arguments.begin(), arguments.end(), name);
  if (found == arguments.end()) return false;
  arguments.erase(found);
  return true;
}

}  // namespace

Options take_options(std::vector<std::string> arguments) {
  Options options;
  options.token_file = take_option(arguments, "--token-file");
  options.dir = take_option(arguments, "--dir");
  options.channel = take_option(arguments, "--channel");
  options.build = take_option(arguments, "--build");
  options.game = take_option(arguments, "--game");
  options.no_browser = take_flag(arguments, "--no-browser");
  options.staging = take_flag(arguments, "--staging");
  if (!arguments.empty()) options.command = arguments.front();
  return options;
}

}  // namespace hd::cli
