/*
 * Imitates the registry's open, query and close calls on in-memory maps. A test fills keys by
 * path; open_key turns a path into a handle, and query_value goes from the handle back to the path
 * and then to the value. One mutex guards all of it, and a handle works until close_key removes
 * it.
 */
#include "support/fake_registry.h"

#include <cstring>

#include "encoding/unicode.h"

namespace hd::testing {

std::string registry_sz_bytes(std::string_view utf8_text) {
  std::u16string units = utf8_to_utf16(utf8_text);
  units += u'\0';
  std::string bytes;
  // Low byte first: "A" becomes 41 00 00 00, four bytes with the terminator counted.
  for (char16_t unit : units) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

void FakeRegistry::set_value(const std::string& key, const std::string& name,
                             FakeRegistryValue value) {
  std::lock_guard<std::mutex> lock(mutex_);
  keys_[key].values[name] = std::move(value);
}

void FakeRegistry::add_key(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Indexing creates the empty entry and leaves an existing key's values alone.
  keys_[key];
}

void FakeRegistry::fail_value(const std::string& key, const std::string& name, std::int32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  keys_[key].failures[name] = code;
}

int FakeRegistry::queries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queries_;
}

int FakeRegistry::open_keys() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(open_.size());
}

std::int32_t FakeRegistry::open_key(const char16_t* path, RegistryKey* key) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string name = utf16_to_utf8(path);
  // Paths must match exactly, letter case included. Handles count up from 1 and are not reused, so
  // a closed one stays invalid.
  if (keys_.find(name) == keys_.end()) return kErrorFileNotFound;
  *key = ++last_handle_;
  open_[*key] = name;
  return kErrorSuccess;
}

std::int32_t FakeRegistry::query_value(RegistryKey key, const char16_t* name, std::uint32_t* type,
                                       std::uint8_t* data, std::uint32_t* size_bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted before the checks, so failed queries count as well.
  ++queries_;
  auto open = open_.find(key);
  if (open == open_.end()) return kErrorInvalidHandle;
  const Key& entry = keys_[open->second];
  std::string value_name = utf16_to_utf8(name);
  // A set failure wins over a stored value of the same name.
  if (auto failure = entry.failures.find(value_name); failure != entry.failures.end()) {
    return failure->second;
  }
  auto found = entry.values.find(value_name);
  if (found == entry.values.end()) return kErrorFileNotFound;
  const FakeRegistryValue& value = found->second;
  *type = value.type;
  auto needed = static_cast<std::uint32_t>(value.data.size());
  // A null buffer asks only for the type and size.
  if (data == nullptr) {
    *size_bytes = needed;
    return kErrorSuccess;
  }
  // The size is capacity on entry and need on return: 4 bytes into room for 2 gives kErrorMoreData
  // and size 4, with the buffer untouched.
  if (*size_bytes < needed) {
    *size_bytes = needed;
    return kErrorMoreData;
  }
  std::memcpy(data, value.data.data(), value.data.size());
  *size_bytes = needed;
  return kErrorSuccess;
}

std::int32_t FakeRegistry::close_key(RegistryKey key) {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_.erase(key) == 1 ? kErrorSuccess : kErrorInvalidHandle;
}

}  // namespace hd::testing
