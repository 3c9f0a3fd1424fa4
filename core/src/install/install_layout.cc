/*
 * Forms the paths of the launcher's working entries and clears what earlier runs left among them.
 * The path functions build on `launcher_dir`, so the folder's place is decided once.
 * `clear_staging` removes a whole folder and returns the outcome, while
 * `clear_atomic_write_leftovers` picks files out of one directory listing by name and reports
 * nothing.
 */
#include "install/install_layout.h"

#include <algorithm>
#include <string>

#include "files/file_utils.h"

namespace hd {

Path launcher_dir(const Path& install_dir) { return install_dir / kLauncherDirName; }

Path install_index_path(const Path& install_dir) {
  return launcher_dir(install_dir) / kInstallIndexName;
}

Path install_stamp_path(const Path& install_dir) {
  return launcher_dir(install_dir) / kInstallStampName;
}

Path swap_journal_path(const Path& install_dir) {
  return launcher_dir(install_dir) / kSwapJournalName;
}

Path staging_dir(const Path& install_dir) { return launcher_dir(install_dir) / kStagingDirName; }

Path previous_dir(const Path& install_dir) { return launcher_dir(install_dir) / kPreviousDirName; }

Path previous_index_path(const Path& install_dir) {
  return launcher_dir(install_dir) / kPreviousIndexName;
}

Path previous_outside_path(const Path& install_dir) {
  return launcher_dir(install_dir) / kPreviousOutsideName;
}

Path chunks_dir(const Path& install_dir) { return launcher_dir(install_dir) / kChunksDirName; }

Path prereqs_done_path(const Path& install_dir) {
  return launcher_dir(install_dir) / kPrereqsDoneName;
}

Path folder_lock_path(const Path& install_dir) {
  return launcher_dir(install_dir) / kFolderLockName;
}

Status clear_staging(const Path& install_dir) {
  return file_system().remove_all(staging_dir(install_dir));
}

void clear_atomic_write_leftovers(const Path& install_dir) {
  FileSystem& fs = file_system();
  Path folder = launcher_dir(install_dir);
  Result<std::vector<std::string>> names = fs.list_directory(folder);
  // Without a listing there are no names to match, so the cleanup ends quietly.
  if (!names.ok()) return;
  // The temporary name is the target's with a process id after the shared prefix.
  std::vector<std::string> prefixes;
  for (const Path& target : {install_index_path(install_dir), install_stamp_path(install_dir),
                             swap_journal_path(install_dir), previous_index_path(install_dir),
                             previous_outside_path(install_dir)}) {
    std::string name = atomic_temp_path(target, 0).filename().string();
    // Process id 0 adds the single digit "0", so dropping one character leaves the bare prefix.
    name.pop_back();
    prefixes.push_back(std::move(name));
  }
  for (const std::string& name : *names) {
    for (const std::string& prefix : prefixes) {
      // The size test matters: `all_of` is true for an empty range, so a name equal to the prefix
      // would otherwise pass as a leftover.
      if (name.size() <= prefix.size() || !name.starts_with(prefix)) continue;
      std::string_view pid = std::string_view(name).substr(prefix.size());
      // After the prefix, "4312" qualifies and "4312x" is left alone.
      if (!std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      // Links are not followed, so a link is judged and removed as itself; directories stay.
      Result<FileInfo> info = fs.stat(folder / name, FollowLinks::No);
      if (info.ok() && info->type != FileType::Directory) (void)fs.remove(folder / name);
    }
  }
}

}  // namespace hd
