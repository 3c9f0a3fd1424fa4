// The process's environment variables as the core reads them. Every read goes through
// `environment_variables()`, so tests can hand the core a table of their own instead of
// changing the process's environment.
#pragma once

#include <optional>
#include <string>

namespace hd {

class EnvironmentVariables {
 public:
  virtual ~EnvironmentVariables() = default;
  // The value's bytes, or none when the variable is not set. An empty value is set.
  virtual std::optional<std::string> get(const std::string& name) = 0;
};

// The variables in use: the process's own unless a test installed others.
EnvironmentVariables& environment_variables();
EnvironmentVariables& real_environment_variables();

// Installs `replacement` for the lifetime of the object (tests only; not thread-safe
// against concurrent core calls).
class ScopedEnvironmentVariables {
 public:
  explicit ScopedEnvironmentVariables(EnvironmentVariables& replacement);
  ~ScopedEnvironmentVariables();
  ScopedEnvironmentVariables(const ScopedEnvironmentVariables&) = delete;
  ScopedEnvironmentVariables& operator=(const ScopedEnvironmentVariables&) = delete;

 private:
  EnvironmentVariables* previous_;
};

}  // namespace hd
