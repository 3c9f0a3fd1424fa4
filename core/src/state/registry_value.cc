#include "state/registry_value.h"

#include <memory>
#include <new>

#include "encoding/unicode.h"
#include "product/product.h"

namespace hd {
namespace {

constexpr std::uint32_t kFirstBufferBytes = 2048;

Error registry_error(std::int32_t code) { return Error("registry error " + std::to_string(code)); }

std::u16string wide_with_nul(std::string_view text) {
  std::u16string wide = utf8_to_utf16(text);
  wide += u'\0';
  return wide;
}

}  // namespace

std::optional<OpenRegistryKey> OpenRegistryKey::open(std::string_view path) {
  Registry& owner = registry();
  std::u16string wide = wide_with_nul(path);
  RegistryKey handle = 0;
  if (owner.open_key(wide.c_str(), &handle) != kErrorSuccess) return std::nullopt;
  return OpenRegistryKey(&owner, handle);
}

OpenRegistryKey::OpenRegistryKey(OpenRegistryKey&& other) noexcept
    : owner_(other.owner_), handle_(other.handle_) {
  other.owner_ = nullptr;
}

OpenRegistryKey& OpenRegistryKey::operator=(OpenRegistryKey&& other) noexcept {
  if (this != &other) {
    close();
    owner_ = other.owner_;
    handle_ = other.handle_;
    other.owner_ = nullptr;
  }
  return *this;
}

OpenRegistryKey::~OpenRegistryKey() { close(); }

void OpenRegistryKey::close() {
  if (owner_ != nullptr) (void)owner_->close_key(handle_);
  owner_ = nullptr;
}

Result<std::string> registry_value_text(std::uint32_t type, std::string_view data) {
  if (type != kRegSz && type != kRegExpandSz && type != kRegMultiSz) {
    return registry_error(kErrorBadFileType);
  }
  std::u16string units;
  units.reserve(data.size() / 2);
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    units += static_cast<char16_t>(static_cast<unsigned char>(data[i]) |
                                   (static_cast<unsigned char>(data[i + 1]) << 8));
  }
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  if (type == kRegMultiSz) {
    for (char16_t& unit : units) {
      if (unit == u'\0') unit = u'\n';
    }
  }
  return utf16_to_utf8(units);
}

Result<std::string> query_registry_value(const OpenRegistryKey& key, std::string_view name) {
  Registry& owner = key.owner();
  std::u16string wide_name = wide_with_nul(name);
  std::unique_ptr<std::uint8_t[]> buffer;
  std::uint32_t capacity = 0;
  std::uint32_t size = kFirstBufferBytes;
  std::uint32_t type = kRegNone;
  while (true) {
    // The size comes from outside: an allocation that fails is an error, not a crash.
    if (capacity < size) {
      buffer.reset(new (std::nothrow) std::uint8_t[size]);
      if (!buffer) return registry_error(kErrorNotEnoughMemory);
      capacity = size;
    }
    std::uint32_t answered = capacity;
    std::int32_t code =
        owner.query_value(key.handle(), wide_name.c_str(), &type, buffer.get(), &answered);
    // The value may grow between two queries, so every "more data" answer is followed; a
    // size that does not grow would ask the same question for ever.
    if (code == kErrorMoreData) {
      if (answered <= capacity) {
        if (capacity == UINT32_MAX) return registry_error(kErrorNotEnoughMemory);
        answered = capacity > UINT32_MAX / 2 ? UINT32_MAX : capacity * 2;
      }
      size = answered;
      continue;
    }
    if (code != kErrorSuccess) return registry_error(code);
    if (answered > capacity) return registry_error(kErrorMoreData);
    if (type > kRegQword) return registry_error(kErrorBadFileType);
    return registry_value_text(
        type, std::string_view(reinterpret_cast<const char*>(buffer.get()), answered));
  }
}

std::optional<std::string> read_registry_string(std::string_view name) {
  std::optional<OpenRegistryKey> key = OpenRegistryKey::open(product().ids.registryKey);
  if (!key) return std::nullopt;
  Result<std::string> value = query_registry_value(*key, name);
  if (!value.ok()) return std::nullopt;
  std::string_view trimmed = trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace hd
