// Which file or folder a path names, for telling whether a path still leads where it led.
#pragma once

#include <cstdint>

#include "errors/result.h"
#include "platform/file_system.h"

namespace hd {

// The same pair names the same file or folder for as long as it exists, whatever its path.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What `path` names, links followed. Only looks: it asks the system directly, as no
// wrapped file system changes which file a path leads to. Fails with the system's error,
// naming the path.
Result<FileIdentity> file_identity(const Path& path);

}  // namespace hd
