// The environment variables of this process.
#pragma once

#include <optional>
#include <string>

namespace hd {

// The variable's value (bytes as they are, an empty value included), or none when unset.
std::optional<std::string> environment_variable(const std::string& name);

}  // namespace hd
