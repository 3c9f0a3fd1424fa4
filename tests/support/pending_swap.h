// Install folders as the start-up finds them: killed in a swap, and saved in the settings.
#pragma once

#include <map>
#include <string>

#include "platform/file_system.h"

namespace hd::testing {

// Leaves `folder` as an install killed in its swap: build b1's `program` installed, then
// `files` files of build b2 staged (`program` first, then "data/{i % 100}/{i}.pak" holding
// "part {i}") and the journal that names them written.
void leave_pending_swap(const Path& folder, const std::string& program, int files);

// Saves settings that name each game's install folder.
void save_install_folders(const std::map<std::string, Path>& folders);

}  // namespace hd::testing
