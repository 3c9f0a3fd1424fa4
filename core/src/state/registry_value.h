// Reading text values from the current user's registry (through `registry()`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errors/result.h"
#include "platform/registry.h"

namespace hd {

// A key opened for reading, closed when the object goes.
class OpenRegistryKey {
 public:
  // Opens `path` (UTF-8, pieces separated by '\\') below the current user's root; none
  // when the registry refuses.
  static std::optional<OpenRegistryKey> open(std::string_view path);

  OpenRegistryKey(OpenRegistryKey&& other) noexcept;
  OpenRegistryKey& operator=(OpenRegistryKey&& other) noexcept;
  ~OpenRegistryKey();

  RegistryKey handle() const { return handle_; }
  Registry& owner() const { return *owner_; }

 private:
  OpenRegistryKey(Registry* owner, RegistryKey handle) : owner_(owner), handle_(handle) {}
  void close();

  Registry* owner_ = nullptr;  // the registry that opened the key; null once moved from
  RegistryKey handle_ = 0;
};

// A string value of `key` as text: REG_SZ and REG_EXPAND_SZ (not expanded) as they are,
// REG_MULTI_SZ with a line feed between its strings; trailing NULs dropped, unpaired
// surrogates as U+FFFD. Fails with "registry error {code}" when the registry answers a
// code, when the value has another type (222), or when its size cannot be allocated.
Result<std::string> query_registry_value(const OpenRegistryKey& key, std::string_view name);

// The value `name` of the product's own key (`ids.registryKey`), trimmed of white space at
// both ends; none when the key or value is missing, unreadable, of another type or empty.
std::optional<std::string> read_registry_string(std::string_view name);

// Decodes value data as `query_registry_value` does; other types are "registry error 222".
Result<std::string> registry_value_text(std::uint32_t type, std::string_view data);

}  // namespace hd
