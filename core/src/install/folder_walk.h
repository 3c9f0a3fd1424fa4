// Checks on the way from an install folder down to one of its files, shared by the swap,
// the rollback and the uninstall so that none of them writes through a file or a
// symbolic link it did not expect; the one walk that lists a folder's tree; and the one
// order in which changed folders are flushed.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.h"
#include "platform/file_system.h"
#include "util/worker_pool.h"

namespace hd {

// True when a failed stat or open means "nothing there" (ENOENT, ENOTDIR), as opposed
// to a failure to look (access, I/O), which callers must not take for absence.
bool is_absent(const Error& error);

enum class LinkPolicy {
  FollowToFolders,  // a link to a folder is walked through like the folder
  Refuse,           // every link is an obstacle
};

// Something standing where a folder of the path must be.
struct Obstacle {
  std::string relative;  // its path below the root, '/'-separated
  Path path;
  FileType type = FileType::None;  // as found without following links
};

// Walks the folders that `relative` passes through below `root` (the root itself and
// the last piece excluded) and returns the first one that exists but is not a folder.
// A missing folder ends the walk: nothing below it can exist. Fails with the system's
// error when a stat fails for another reason than absence.
Result<std::optional<Obstacle>> find_obstacle(const Path& root, std::string_view relative,
                                              LinkPolicy links);

// Appends the paths of all files below `folder`, relative to `root` and '/'-separated,
// in the order the file system lists them. Folders are walked into, never listed;
// links (to folders too) and entries that cannot be looked at are listed, never walked
// into. A folder that cannot be listed is passed over and the walk goes on: what could
// be listed is appended either way, and the first such failure is returned (the
// system's error).
Status list_files(const Path& folder, const Path& root, std::vector<std::string>& out);

// Flushes the entries of each of `folders`, a level at a time from the top: a folder's
// own entries may reach the disk only after its name has, or a cut between the two would
// leave what was put into it on no path at all. The folders of one level are flushed side
// by side on `pool` when given, one after another otherwise. A failed flush is passed
// over, as `FileSystem::sync_directory` says.
void sync_folders_from_the_top(const std::set<Path>& folders, WorkerPool* pool = nullptr);

}  // namespace hd
