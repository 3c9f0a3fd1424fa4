// Going back to the build installed before the last update, from the files the swap
// kept in `.launcher/previous`.
#pragma once

#include <string>
#include <vector>

#include "errors/result.h"
#include "platform/file_system.h"

namespace hd {

// Puts back the build the previous folder belongs to. An interrupted swap is finished
// first; when that was a rollback, it is the one done.
//
// With the older build's index kept beside the previous folder: a swap through a journal
// (kind "rollback") moves every file of the previous folder back to its place, discards
// the newer file there and the newer build's files the older build does not name (with
// the folders they leave empty), restores the kept index as install.json with its stamp,
// and removes the previous folder and the kept index. Killed at any point, the folder is
// the newer build with its index until the journal is written, and after that the next
// `recover_swap` makes it the older build with its index. A newer build's folder where
// the older build has a file, holding files the newer build does not name, refuses the
// rollback before anything changes; so does an older build that is not whole (a file the
// update replaced or removed missing from the previous folder, or a kept file not as the
// kept index records it), with "there is no earlier build to go back to" over the
// reason.
//
// Without a kept index (a previous folder made by an earlier version), file by file:
// every file of the previous folder moves back, replacing the newer file there, then
// the previous folder and install.json go (so the next install checks every file).
// Files only the newer build has stay. Symbolic links are never followed: a link inside
// the previous folder is moved back as the link it is, and a file whose way back leads
// through a link fails the rollback. A newer file standing where the older build had a
// folder is deleted, and so are the newer build's files in a folder standing where the
// older build had a file. On failure the files moved back so far stay, the rest stay in
// the previous folder.
//
// Holds the folder's lock (folder_lock.h) throughout; refused while another run holds it.
// Errors: "there is no earlier build to go back to", otherwise the system's error.
Status rollback_folder(const Path& install_dir);

// True when the install folder holds a previous folder to go back to: `.launcher` and
// its `previous` are real folders, not links.
bool can_roll_back(const Path& install_dir);

}  // namespace hd
