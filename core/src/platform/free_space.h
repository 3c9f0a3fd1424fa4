// Free space for a folder that may not exist yet, as an install asks before it starts.
#pragma once

#include <cstdint>

#include "errors/result.h"
#include "platform/file_system.h"

namespace hd {

// Free bytes for the user on the volume that holds `path`, which need not exist: its
// nearest existing ancestor is measured. Fails with the system's error.
Result<std::uint64_t> free_space_at(const Path& path);

}  // namespace hd
