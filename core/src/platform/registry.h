// The current user's registry, read only, in the shape of RegOpenKeyExW /
// RegQueryValueExW / RegCloseKey: answer codes instead of errors, value types and raw
// bytes, so the decoding of values (buffer growth, types, UTF-16) lives in portable code
// and can be tested against a fake.
//
// On Linux the registry is a folder tree: the value `Name` of the key `A\B` is the file
// `${XDG_CONFIG_HOME:-$HOME/.config}/hkcu/A/B/Name`, whose UTF-8 text is handed out as a
// REG_SZ value (UTF-16LE with its terminating NUL).
#pragma once

#include <cstdint>

namespace hd {

// Value types.
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

// Answer codes.
inline constexpr std::int32_t kErrorSuccess = 0;
inline constexpr std::int32_t kErrorFileNotFound = 2;
inline constexpr std::int32_t kErrorAccessDenied = 5;
inline constexpr std::int32_t kErrorInvalidHandle = 6;
inline constexpr std::int32_t kErrorNotEnoughMemory = 8;
inline constexpr std::int32_t kErrorBadFileType = 222;
inline constexpr std::int32_t kErrorMoreData = 234;

// An open key; meaningful only to the `Registry` that opened it.
using RegistryKey = std::uint64_t;

class Registry {
 public:
  virtual ~Registry() = default;

  // Opens `path` (NUL-terminated UTF-16, pieces separated by '\\') below the current
  // user's root for reading. On success `*key` must later go to `close_key`.
  virtual std::int32_t open_key(const char16_t* path, RegistryKey* key) = 0;

  // Reads the value `name` (NUL-terminated UTF-16). `*size_bytes` holds the buffer's size
  // on entry. On success `*type` is set and `*size_bytes` is the number of bytes written
  // (with `data` null: the size the value needs). When the buffer is too small the answer
  // is kErrorMoreData, with `*type` set and `*size_bytes` the size needed.
  virtual std::int32_t query_value(RegistryKey key, const char16_t* name, std::uint32_t* type,
                                   std::uint8_t* data, std::uint32_t* size_bytes) = 0;

  virtual std::int32_t close_key(RegistryKey key) = 0;
};

// The registry in use: the real one unless a test installed another.
Registry& registry();
Registry& real_registry();

// Installs `replacement` for the lifetime of the object (tests only; not thread-safe
// against concurrent core calls).
class ScopedRegistry {
 public:
  explicit ScopedRegistry(Registry& replacement);
  ~ScopedRegistry();
  ScopedRegistry(const ScopedRegistry&) = delete;
  ScopedRegistry& operator=(const ScopedRegistry&) = delete;

 private:
  Registry* previous_;
};

}  // namespace hd
