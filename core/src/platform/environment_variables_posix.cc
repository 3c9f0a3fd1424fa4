/*
 * Reads variables with `getenv`, through a process-wide pointer that a scoped object can swap for
 * another source and later restore.
 */
#include <atomic>
#include <cstdlib>

#include "platform/environment_variables.h"

namespace hd {
namespace {

class ProcessEnvironmentVariables final : public EnvironmentVariables {
 public:
  std::optional<std::string> get(const std::string& name) override {
    // The core never changes its own environment, so reading it needs no lock.
    const char* value = std::getenv(name.c_str());
    // Null means unset; a variable set to nothing gives an empty string instead.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }
};

std::atomic<EnvironmentVariables*> current{nullptr};

}  // namespace

EnvironmentVariables& real_environment_variables() {
  static ProcessEnvironmentVariables instance;
  return instance;
}

EnvironmentVariables& environment_variables() {
  // Loaded on every call, so a replacement takes effect at the next call, while references already
  // returned keep their object.
  EnvironmentVariables* installed = current.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : real_environment_variables();
}

ScopedEnvironmentVariables::ScopedEnvironmentVariables(EnvironmentVariables& replacement)
    : previous_(current.exchange(&replacement)) {}

ScopedEnvironmentVariables::~ScopedEnvironmentVariables() { current.store(previous_); }

}  // namespace hd
