#include "install/folder_lock.h"

#include <cerrno>
#include <set>
#include <vector>

#include "encoding/unicode.h"
#include "errors/user_message.h"
#include "install/folder_walk.h"
#include "install/install_layout.h"
#include "install/swap.h"

namespace hd {
namespace {

// The type of the entry itself, links not followed; None when it is not there.
Result<FileType> entry_type(const Path& path) {
  Result<FileInfo> info = file_system().stat(path, FollowLinks::No);
  if (info.ok()) return info->type;
  if (is_absent(info.error())) return FileType::None;
  return std::move(info).error();
}

// Removes `path` as itself (a link, not what it points to) unless it is of `wanted` type,
// or (with `keep_files`) a plain file.
Status remove_unless(const Path& path, FileType wanted, bool keep_files = false) {
  ASSIGN_OR_RETURN(FileType type, entry_type(path));
  if (type == FileType::None || type == wanted) return {};
  if (keep_files && type == FileType::Regular) return {};
  return file_system().remove_all(path).with_context("remove");
}

Status tidy_launcher_entries(const Path& install_dir) {
  RETURN_IF_ERROR(remove_unless(staging_dir(install_dir), FileType::Directory));
  RETURN_IF_ERROR(remove_unless(previous_dir(install_dir), FileType::Directory, true));
  for (const Path& file : {install_index_path(install_dir), install_stamp_path(install_dir),
                           previous_index_path(install_dir), swap_journal_path(install_dir),
                           prereqs_done_path(install_dir)}) {
    RETURN_IF_ERROR(remove_unless(file, FileType::Regular));
  }
  return {};
}

// Makes `.launcher` (and the install folder, and the folders above it, when missing),
// each new folder's name flushed into its parent: the journal and index written into it
// later are reachable after a power cut only through those names.
Status make_launcher_dir(const Path& launcher) {
  std::set<Path> parents;
  for (Path folder = launcher; !folder.empty() && folder.parent_path() != folder;
       folder = folder.parent_path()) {
    ASSIGN_OR_RETURN(FileType type, entry_type(folder));
    if (type != FileType::None) break;
    parents.insert(folder.has_parent_path() ? folder.parent_path() : Path("."));
  }
  RETURN_IF_ERROR(file_system().create_directories(launcher));
  sync_folders_from_the_top(parents);
  return {};
}

}  // namespace

Result<FolderLock> lock_install_folder(const Path& install_dir, LauncherFolder mode) {
  Path launcher = launcher_dir(install_dir);
  RETURN_IF_ERROR(remove_unless(launcher, FileType::Directory));
  FolderLock lock;
  if (mode == LauncherFolder::IfPresent) {
    ASSIGN_OR_RETURN(FileType type, entry_type(launcher));
    if (type == FileType::None) return lock;
  }
  Path lock_path = folder_lock_path(install_dir);
  for (int attempt = 0;; ++attempt) {
    if (mode == LauncherFolder::Create) RETURN_IF_ERROR(make_launcher_dir(launcher));
    RETURN_IF_ERROR(remove_unless(lock_path, FileType::Regular));
    Result<std::unique_ptr<FileLock>> taken = lock_file(lock_path);
    if (taken.ok()) {
      // A lock file with a second name (a hard-link backup, another program's file) is
      // not the folder's own: once no one holds it, the name goes and a fresh file takes
      // its place. Never before: a run holding it must keep out every other.
      if ((*taken)->links() <= 1) {
        lock.lock_ = std::move(taken).value();
        break;
      }
      Status removed = file_system().remove(lock_path);
      if (!removed.ok() && !is_absent(removed.error())) {
        RETURN_IF_ERROR(std::move(removed).with_context("remove"));
      }
      if (attempt < 4) continue;
      return Error("The install folder " + escape_control_characters(install_dir.string()) +
                   kChangedElsewhere);
    }
    const IoError* io = taken.error().find<IoError>();
    if (io != nullptr && io->code == EWOULDBLOCK) {
      return Error("The install folder " + escape_control_characters(install_dir.string()) +
                   kChangedElsewhere);
    }
    // An uninstall that finished just now took `.launcher` away.
    if (io != nullptr && io->code == ENOENT && mode == LauncherFolder::Create && attempt < 4)
      continue;
    if (io != nullptr && io->code == ENOENT) return FolderLock();
    return std::move(taken).error();
  }
  RETURN_IF_ERROR(tidy_launcher_entries(install_dir));
  return lock;
}

bool is_installed_folder(const Path& install_dir, const FolderLock& lock) {
  if (!lock.held()) return false;
  for (const Path& record : {install_index_path(install_dir), swap_journal_path(install_dir)}) {
    Result<FileType> type = entry_type(record);
    if (type.ok() && *type == FileType::Regular) return true;
  }
  return false;
}

Status recover_install_folder(const Path& install_dir) {
  ASSIGN_OR_RETURN(FolderLock lock, lock_install_folder(install_dir, LauncherFolder::IfPresent));
  if (!lock.held()) return {};
  return recover_swap(install_dir);
}

}  // namespace hd
