// The windowed program's command line. Arguments are compared byte for byte; none is
// refused and every other one is ignored.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace hd::window {

struct StartArguments {
  bool staging = false;                   // "--staging" anywhere, any number of times
  std::optional<std::string> token_file;  // the argument after the first "--token-file"
  bool automation = false;                // "--automation"; only test builds act on it
};

// `arguments` excludes the program name.
StartArguments parse_start_arguments(const std::vector<std::string>& arguments);

}  // namespace hd::window
