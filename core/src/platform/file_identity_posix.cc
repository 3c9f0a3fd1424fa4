/*
 * Asks `stat` for the device and inode behind a path, following links; failures become path
 * errors.
 */
#include "platform/file_identity.h"

#include <sys/stat.h>

#include <cerrno>

namespace hd {

Result<FileIdentity> file_identity(const Path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return path_error(path, errno);
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace hd
