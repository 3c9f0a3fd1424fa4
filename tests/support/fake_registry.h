// An in-memory registry that answers like the Windows one: value types, raw bytes and the
// "more data" code. Keys are UTF-8 paths with '\\' between pieces.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace hd::testing {

struct FakeRegistryValue {
  std::uint32_t type = kRegSz;
  std::string data;  // the raw bytes
};

// A text value as Windows stores REG_SZ: UTF-16LE with its terminating NUL.
std::string registry_sz_bytes(std::string_view utf8_text);

class FakeRegistry : public Registry {
 public:
  void set_value(const std::string& key, const std::string& name, FakeRegistryValue value);
  // A key that exists without values.
  void add_key(const std::string& key);
  // Makes every query of `name` answer `code`.
  void fail_value(const std::string& key, const std::string& name, std::int32_t code);

  int queries() const;
  // Keys opened and not yet closed.
  int open_keys() const;

  std::int32_t open_key(const char16_t* path, RegistryKey* key) override;
  std::int32_t query_value(RegistryKey key, const char16_t* name, std::uint32_t* type,
                           std::uint8_t* data, std::uint32_t* size_bytes) override;
  std::int32_t close_key(RegistryKey key) override;

 private:
  struct Key {
    std::map<std::string, FakeRegistryValue> values;
    std::map<std::string, std::int32_t> failures;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Key> keys_;
  std::map<RegistryKey, std::string> open_;
  RegistryKey last_handle_ = 0;
  int queries_ = 0;
};

}  // namespace hd::testing
