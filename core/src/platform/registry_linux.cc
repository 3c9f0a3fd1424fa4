/*
 * Serves registry reads from a folder tree: a key is a directory, a value is a file in it, and the
 * file's text comes back as a UTF-16 string. open_key turns a backslash path into a folder and
 * hands out a number for it, query_value looks that number up and reads one file, and close_key
 * forgets it. One mutex guards the table of open keys. Callers go through registry(), which gives
 * the file-backed registry unless a ScopedRegistry has put another in place.
 */
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "encoding/unicode.h"
#include "platform/environment_variables.h"
#include "platform/file_system.h"
#include "platform/registry.h"

namespace hd {
namespace {

// A registry value holds at most about a megabyte; a larger file is not read whole.
constexpr std::uint64_t kMaxValueBytes = 1 << 20;

// The folder that stands for HKEY_CURRENT_USER, or none.
std::optional<std::string> registry_root() {
  EnvironmentVariables& variables = environment_variables();
  std::optional<std::string> config = variables.get("XDG_CONFIG_HOME");
  // Only an absolute XDG_CONFIG_HOME counts; unset, empty or relative, it gives way to .config
  // under HOME.
  if (!config || config->empty() || config->front() != '/') {
    std::optional<std::string> home = variables.get("HOME");
    if (!home || home->empty()) return std::nullopt;
    config = *home + "/.config";
  }
  return *config + "/hkcu";
}

// A key or value name must stay one folder level: no '/', and not "." or "..".
bool is_plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::int32_t answer_for(const Error& error) {
  const IoError* io = error.find<IoError>();
  // Only a value too large to hold fails without a system error.
  if (io == nullptr) return kErrorNotEnoughMemory;
  if (io->error_class() == IoError::Class::PermissionDenied) {
    return kErrorAccessDenied;
  }
  return kErrorFileNotFound;
}

class FileRegistry final : public Registry {
 public:
  std::int32_t open_key(const char16_t* path, RegistryKey* key) override {
    std::optional<std::string> root = registry_root();
    if (!root) return kErrorFileNotFound;
    std::string folder = *root;
    std::string text = utf16_to_utf8(path);
    std::size_t start = 0;
    // For "A\B" (size 3) the pieces are A at 0 to 1 and B at 2 to 3; start then becomes 4 and ends
    // the loop.
    while (start <= text.size()) {
      std::size_t end = text.find('\\', start);
      if (end == std::string::npos) end = text.size();
      std::string piece = text.substr(start, end - start);
      // Empty pieces (a doubled or trailing '\\') name nothing.
      if (!piece.empty()) {
        if (!is_plain_name(piece)) return kErrorFileNotFound;
        folder += '/';
        folder += piece;
      }
      start = end + 1;
    }
    Result<FileInfo> info = file_system().stat(folder, FollowLinks::Yes);
    if (!info.ok()) return answer_for(info.error());
    if (info->type != FileType::Directory) return kErrorFileNotFound;
    // Locked only after the stat, so slow disk work does not hold up other threads.
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts up from 1 and is not lowered by close_key; opening one path twice gives two
    // independent handles.
    RegistryKey handle = ++last_handle_;
    open_[handle] = std::move(folder);
    *key = handle;
    return kErrorSuccess;
  }

  std::int32_t query_value(RegistryKey key, const char16_t* name, std::uint32_t* type,
                           std::uint8_t* data, std::uint32_t* size_bytes) override {
    std::string folder;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = open_.find(key);
      if (found == open_.end()) return kErrorInvalidHandle;
      // Copied so the file is read without the lock, and a close_key meanwhile cannot pull the
      // path away.
      folder = found->second;
    }
    std::string value_name = utf16_to_utf8(name);
    if (!is_plain_name(value_name)) return kErrorFileNotFound;
    Result<std::string> text = read_file(folder + "/" + value_name, kMaxValueBytes);
    if (!text.ok()) return answer_for(text.error());
    std::u16string units = utf8_to_utf16(*text);
    // The terminator is part of the reported size: "ab" needs 3 units, so 6 bytes.
    units += u'\0';
    std::size_t needed = units.size() * 2;
    if (needed > UINT32_MAX) return kErrorNotEnoughMemory;
    *type = kRegSz;
    if (data == nullptr) {
      *size_bytes = static_cast<std::uint32_t>(needed);
      return kErrorSuccess;
    }
    // Nothing is written to a buffer that is too small; the caller learns the size to retry with.
    if (*size_bytes < needed) {
      *size_bytes = static_cast<std::uint32_t>(needed);
      return kErrorMoreData;
    }
    // Low byte first whatever the host's byte order: 0x20AC is stored as AC 20.
    for (std::size_t i = 0; i < units.size(); ++i) {
      data[2 * i] = static_cast<std::uint8_t>(units[i] & 0xFF);
      data[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
    }
    *size_bytes = static_cast<std::uint32_t>(needed);
    return kErrorSuccess;
  }

  std::int32_t close_key(RegistryKey key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_.erase(key) == 1 ? kErrorSuccess : kErrorInvalidHandle;
  }

 private:
  std::mutex mutex_;
  RegistryKey last_handle_ = 0;
  std::map<RegistryKey, std::string> open_;
};

// Null means that no replacement is installed.
std::atomic<Registry*> current{nullptr};

}  // namespace

Registry& real_registry() {
  static FileRegistry instance;
  return instance;
}

Registry& registry() {
  Registry* installed = current.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : real_registry();
}

// Keeps the pointer it displaced, so nested scopes must end in reverse order, and the replacement
// must outlive its scope.
ScopedRegistry::ScopedRegistry(Registry& replacement) : previous_(current.exchange(&replacement)) {}

ScopedRegistry::~ScopedRegistry() { current.store(previous_); }

}  // namespace hd
