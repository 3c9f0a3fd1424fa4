// Removing an installed game from its folder.
#pragma once

#include "errors/result.h"
#include "platform/file_system.h"

namespace hd {

// Deletes the files the install index's manifest names, the whole `.launcher` folder,
// and then every folder left empty (the install folder too, when it ends up empty).
// Files the manifest does not name stay, with their folders. Never follows a link: a
// manifest file reached through a link is left alone, and emptied folders are removed
// only inside the install folder. A file an update moved into the previous folder from a
// folder a link names goes back there while the link still leads to that folder and its
// place is empty (no folder is made for it). Holds the folder's lock
// (folder_lock.h) throughout and fails only when another run holds it, changing nothing; what
// cannot be deleted stays.
Status uninstall_folder(const Path& install_dir);

// Removes every empty folder below `folder`, deepest first, then `folder` itself if it
// is then empty. Links are neither walked into nor removed. Never fails.
void prune_empty_dirs(const Path& folder);

}  // namespace hd
