#include "install/rollback.h"

#include "encoding/unicode.h"
#include "files/file_utils.h"
#include "install/folder_lock.h"
#include "install/folder_walk.h"
#include "install/install_index.h"
#include "install/install_layout.h"
#include "install/swap_journal.h"
#include "install/uninstall.h"

namespace hd {
namespace {

FileType own_type(const Path& path) {
  Result<FileInfo> info = file_system().stat(path, FollowLinks::No);
  return info.ok() ? info->type : FileType::None;
}

Status list_below(const Path& folder, const std::string& prefix, std::vector<std::string>& out) {
  FileSystem& fs = file_system();
  ASSIGN_OR_RETURN(std::vector<std::string> names, fs.list_directory(folder));
  for (const std::string& name : names) {
    std::string relative = prefix.empty() ? name : prefix + "/" + name;
    if (own_type(folder / name) == FileType::Directory) {
      RETURN_IF_ERROR(list_below(folder / name, relative, out));
    } else {
      out.push_back(std::move(relative));
    }
  }
  return {};
}

// Clears a folder of the newer build that stands where the older build had a file: the
// newer build's files in it go, and so do the folders that leaves empty. Anything else
// in it (a save, a file put there by hand) keeps it, and the move back then fails.
void clear_newer_folder(const Path& install_dir, const std::string& relative,
                        const InstallIndex& newer) {
  if (newer.manifest) {
    std::string below = relative + "/";
    for (const ManifestFile& file : newer.manifest->files) {
      if (!file.path.starts_with(below)) continue;
      Result<std::optional<Obstacle>> obstacle =
          find_obstacle(install_dir, file.path, LinkPolicy::Refuse);
      if (obstacle.ok() && !*obstacle) {
        (void)file_system().remove(join_relative(install_dir, file.path));
      }
    }
  }
  prune_empty_dirs(join_relative(install_dir, relative));
}

}  // namespace

Status list_files(const Path& folder, const Path& root, std::vector<std::string>& out) {
  std::string prefix =
      folder == root ? std::string() : folder.lexically_relative(root).generic_string();
  return list_below(folder, prefix, out);
}

bool can_roll_back(const Path& install_dir) {
  return own_type(launcher_dir(install_dir)) == FileType::Directory &&
         own_type(previous_dir(install_dir)) == FileType::Directory;
}

Status rollback_folder(const Path& install_dir) {
  ASSIGN_OR_RETURN(FolderLock lock, lock_install_folder(install_dir, LauncherFolder::IfPresent));
  FileSystem& fs = file_system();
  Path previous = previous_dir(install_dir);
  // A link at either place would pull in files from elsewhere as the "older build".
  FileType launcher_type = own_type(launcher_dir(install_dir));
  // An interrupted swap is finished first, as an install would: previous then holds all
  // the older build's files, and no stale journal is left to undo the rollback later.
  if (launcher_type == FileType::Directory) RETURN_IF_ERROR(recover_swap(install_dir));
  FileType previous_type = own_type(previous);
  if (launcher_type != FileType::Directory || previous_type == FileType::None ||
      previous_type == FileType::Symlink) {
    return Error("there is no earlier build to go back to");
  }

  std::vector<std::string> relatives;
  RETURN_IF_ERROR(list_files(previous, previous, relatives));
  InstallIndex newer = load_install_index(install_dir);

  for (const std::string& relative : relatives) {
    Path target = join_relative(install_dir, relative);
    ASSIGN_OR_RETURN(std::optional<Obstacle> obstacle,
                     find_obstacle(install_dir, relative, LinkPolicy::Refuse));
    if (obstacle) {
      if (obstacle->type == FileType::Symlink) {
        return Error("not following the symbolic link " +
                     escape_control_characters(obstacle->path.string()));
      }
      RETURN_IF_ERROR(fs.remove(obstacle->path));
    }
    RETURN_IF_ERROR(fs.create_directories(target.parent_path()));
    if (own_type(target) == FileType::Directory) clear_newer_folder(install_dir, relative, newer);
    (void)fs.remove(target);
    RETURN_IF_ERROR(fs.rename(join_relative(previous, relative), target));
  }

  RETURN_IF_ERROR(fs.remove_all(previous));
  (void)fs.remove(install_index_path(install_dir));
  (void)fs.remove(install_stamp_path(install_dir));
  return {};
}

}  // namespace hd
