/*
 * Walks down a path one part at a time, holding a descriptor on the folder reached so far.
 */
#include "platform/nearest_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace hd::shell {

Path nearest_existing_folder(const Path& path) {
  int folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::string found = "/";
  if (folder < 0) return Path(found);
  std::string_view rest = path.native();
  std::string name;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    name.assign(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (name.empty()) continue;
    // O_DIRECTORY makes a plain file end the walk like a missing name: for /games/quill/data with
    // only /games there, quill fails to open and the answer is "/games".
    int below = ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (below < 0) break;
    ::close(folder);
    folder = below;
    if (found.back() != '/') found += '/';
    found += name;
  }
  ::close(folder);
  return Path(found);
}

}  // namespace hd::shell
