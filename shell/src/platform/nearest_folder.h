// The deepest existing folder of a path, found by opening one folder after another from
// the root, each relative to the one before: the work grows with the path's length, where
// asking the system about each folder above by its full path would grow with its square.
#pragma once

#include "files/file_utils.h"

namespace hd::shell {

// `path` when it is a folder (links followed), else the deepest folder of the ones above
// it; "/" when none below the root is. `path` is absolute without "." or ".." parts.
Path nearest_existing_folder(const Path& path);

}  // namespace hd::shell
