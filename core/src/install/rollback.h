// Going back to the build installed before the last update, from the files the swap
// kept in `.launcher/previous`.
#pragma once

#include <string>
#include <vector>

#include "errors/result.h"
#include "platform/file_system.h"

namespace hd {

// Moves every file of the previous folder back to its place in the install folder,
// replacing the newer file there, then removes the previous folder and install.json
// (so the next install checks every file). Files only the newer build has stay.
// Symbolic links are never followed: a link inside the previous folder is moved back as
// the link it is, and a file whose way back leads through a link fails the rollback.
// A newer file standing where the older build had a folder is deleted, and so are the
// newer build's files in a folder standing where the older build had a file.
// Holds the folder's lock (folder_lock.h) throughout; refused while another run holds it.
// Errors: "there is no earlier build to go back to", otherwise the system's error; the
// files moved back so far stay, the rest stay in the previous folder.
Status rollback_folder(const Path& install_dir);

// Appends the paths of all files below `folder`, relative to `root` and '/'-separated,
// in the order the file system lists them. Folders are walked into, never listed;
// links (to folders too) are listed, never walked into. Fails with the system's error.
Status list_files(const Path& folder, const Path& root, std::vector<std::string>& out);

// True when the install folder holds a previous folder to go back to: `.launcher` and
// its `previous` are real folders, not links.
bool can_roll_back(const Path& install_dir);

}  // namespace hd
