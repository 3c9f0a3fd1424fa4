#include "platform/free_space.h"

namespace hd {

Result<std::uint64_t> free_space_at(const Path& path) {
  FileSystem& fs = file_system();
  Path probe = path;
  while (!fs.stat(probe, FollowLinks::Yes).ok()) {
    Path parent = probe.parent_path();
    if (parent == probe) break;
    // A relative path with no existing ancestor lies below the working folder.
    if (parent.empty()) parent = probe.is_relative() && probe != "." ? Path(".") : probe;
    if (parent == probe) break;
    probe = parent;
  }
  return fs.free_space(probe);
}

}  // namespace hd
