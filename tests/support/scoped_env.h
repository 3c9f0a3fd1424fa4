// Sets or clears an environment variable of the test process, restoring it afterwards.
// Environment changes are process-wide: use only where no other thread reads them.
#pragma once

#include <optional>
#include <string>

namespace hd::testing {

class ScopedEnv {
 public:
  // Sets `name` to `value`, or unsets it when `value` is none.
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace hd::testing
