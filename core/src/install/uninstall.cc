#include "install/uninstall.h"

#include <optional>
#include <string>
#include <vector>

#include "files/file_utils.h"
#include "install/folder_lock.h"
#include "install/folder_walk.h"
#include "install/install_index.h"
#include "install/install_layout.h"
#include "install/outside_moves.h"
#include "install/swap.h"
#include "platform/file_identity.h"

namespace hd {
namespace {

// A file the swap moved into the previous folder from a folder that a link of the
// install folder names (outside_moves.h) goes back there, and only there: while its path
// still leads through a link into that same folder, and its place is empty. No folder is
// made on the way: outside the install folder only what left goes back.
void put_back_through_links(const Path& install_dir) {
  FileSystem& fs = file_system();
  Path previous = previous_dir(install_dir);
  Result<FileInfo> info = fs.stat(previous, FollowLinks::No);
  if (!info.ok() || info->type != FileType::Directory) return;
  for (const OutsideMove& move : load_outside_moves(install_dir)) {
    Result<std::optional<Obstacle>> own = find_obstacle(install_dir, move.path, LinkPolicy::Refuse);
    if (!own.ok() || !*own || (*own)->type != FileType::Symlink) continue;
    Result<std::optional<Obstacle>> followed =
        find_obstacle(install_dir, move.path, LinkPolicy::FollowToFolders);
    if (!followed.ok() || *followed) continue;
    Path target = join_relative(install_dir, move.path);
    Result<FileIdentity> folder = file_identity(target.parent_path());
    if (!folder.ok() || *folder != move.folder) continue;
    Result<FileInfo> there = fs.stat(target, FollowLinks::No);
    if (there.ok() || !is_absent(there.error())) continue;
    // Only a file of the previous folder's own, reached through its real folders.
    Path from = join_relative(previous, move.path);
    Result<std::optional<Obstacle>> kept = find_obstacle(previous, move.path, LinkPolicy::Refuse);
    Result<FileInfo> copy = fs.stat(from, FollowLinks::No);
    if (!kept.ok() || *kept || !copy.ok() || copy->type != FileType::Regular) continue;
    if (fs.rename(from, target).ok()) (void)fs.sync_directory(target.parent_path());
  }
}

}  // namespace

Status uninstall_folder(const Path& install_dir) {
  FileSystem& fs = file_system();
  ASSIGN_OR_RETURN(FolderLock lock, lock_install_folder(install_dir, LauncherFolder::IfPresent));
  // An interrupted swap is finished first, so the index names the files that are in place.
  // A journal that cannot be applied does not stop the uninstall, which removes it.
  if (lock.held()) (void)recover_swap(install_dir);
  // Refuses an index with paths that could leave the folder.
  InstallIndex index = load_install_index(install_dir);
  if (index.manifest) {
    for (const ManifestFile& file : index.manifest->files) {
      Result<std::optional<Obstacle>> obstacle =
          find_obstacle(install_dir, file.path, LinkPolicy::Refuse);
      if (!obstacle.ok() || *obstacle) continue;
      (void)fs.remove(join_relative(install_dir, file.path));
    }
  }
  put_back_through_links(install_dir);
  // Everything but the lock file goes while the lock is held. Once it is let go, another
  // run may start here at any moment and make what it needs: past that point only the
  // two folders are removed, each only while it is empty, so nothing of that run goes.
  Path launcher = launcher_dir(install_dir);
  if (Result<std::vector<std::string>> names = fs.list_directory(launcher); names.ok()) {
    for (const std::string& name : *names) {
      if (name != kFolderLockName) (void)fs.remove_all(launcher / name);
    }
  }
  prune_empty_dirs(install_dir);
  lock.release();
  for (const Path& folder : {launcher, install_dir}) {
    Result<FileInfo> info = fs.stat(folder, FollowLinks::No);
    if (info.ok() && info->type == FileType::Directory) (void)fs.remove(folder);
  }
  return {};
}

void prune_empty_dirs(const Path& folder) {
  FileSystem& fs = file_system();
  if (Result<std::vector<std::string>> names = fs.list_directory(folder); names.ok()) {
    for (const std::string& name : *names) {
      Result<FileInfo> info = fs.stat(folder / name, FollowLinks::No);
      if (info.ok() && info->type == FileType::Directory) prune_empty_dirs(folder / name);
    }
  }
  // A plain remove-directory call: the given folder may itself be a link, which stays.
  Result<FileInfo> self = fs.stat(folder, FollowLinks::No);
  if (self.ok() && self->type == FileType::Directory) (void)fs.remove(folder);
}

}  // namespace hd
