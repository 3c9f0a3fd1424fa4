// The environment variables and working folder of this process.
#pragma once

#include <optional>
#include <string>

#include "errors/result.h"
#include "platform/file_system.h"

namespace hd {

// The variable's value (bytes as they are, an empty value included), or none when unset.
std::optional<std::string> environment_variable(const std::string& name);

// Sets the variable for this process and the children it starts later. Not thread-safe:
// call it before other threads read the environment.
Status set_environment_variable(const std::string& name, const std::string& value);

// `path` unchanged when absolute, else joined to the working folder.
Result<Path> absolute_path(const Path& path);

}  // namespace hd
