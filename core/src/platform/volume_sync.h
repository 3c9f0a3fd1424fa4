// One flush of a whole volume, for the install's many small staged files.
#pragma once

#include "errors/result.h"
#include "platform/file_system.h"

namespace hd {

// Forces everything written to the volume that holds `path` to stable storage: one call
// in place of a flush per file when there are very many small ones. Goes through
// `file_system()`; fails with the system's error.
Status sync_volume(const Path& path);

}  // namespace hd
