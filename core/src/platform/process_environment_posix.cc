/*
 * Reads and sets this process's variables and makes relative paths absolute, handing system
 * failures back as errors.
 */
#include <cstdlib>
#include <system_error>

#include "platform/process_environment.h"

namespace hd {

std::optional<std::string> environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // Copied, since a later setenv may change the storage getenv points into.
  return std::string(value);
}

Status set_environment_variable(const std::string& name, const std::string& value) {
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
    return errno_error().context("set " + name);
  }
  return {};
}

Result<Path> absolute_path(const Path& path) {
  if (path.is_absolute()) return path;
  std::error_code code;
  Path current = std::filesystem::current_path(code);
  // The error_code overload reports a failure here instead of throwing.
  if (code) return io_error(code.value(), code.message()).context("read the working folder");
  return current / path;
}

}  // namespace hd
