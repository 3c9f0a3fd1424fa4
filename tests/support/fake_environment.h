// A table of environment variables that stands in for the process's own.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/environment_variables.h"

namespace hd::testing {

// Answers lookups from a map of its own, so what a test sets or removes here leaves the process
// environment as it was.
class FakeEnvironmentVariables : public EnvironmentVariables {
 public:
  FakeEnvironmentVariables() = default;
  explicit FakeEnvironmentVariables(std::map<std::string, std::string> values)
      : values_(std::move(values)) {}

  void set(const std::string& name, std::string value) { values_[name] = std::move(value); }
  void unset(const std::string& name) { values_.erase(name); }

  // A variable set to an empty string is found and gives that empty string; nullopt means the name
  // is absent.
  std::optional<std::string> get(const std::string& name) override {
    auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace hd::testing
