#include "install/rollback.h"

#include <unordered_map>
#include <unordered_set>

#include "encoding/unicode.h"
#include "files/file_utils.h"
#include "install/folder_lock.h"
#include "install/folder_walk.h"
#include "install/install_index.h"
#include "install/install_layout.h"
#include "install/swap.h"
#include "install/uninstall.h"

namespace hd {
namespace {

FileType own_type(const Path& path) {
  Result<FileInfo> info = file_system().stat(path, FollowLinks::No);
  return info.ok() ? info->type : FileType::None;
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

// The newer build's files that the older build does not name: they go on a rollback.
std::vector<std::string> newer_only(const InstallIndex& newer, const InstallIndex& older) {
  std::vector<std::string> out;
  if (!newer.manifest) return out;
  std::unordered_set<std::string> kept;
  for (const ManifestFile& file : older.manifest->files) kept.insert(canonical_path(file.path));
  for (const ManifestFile& file : newer.manifest->files) {
    if (kept.insert(canonical_path(file.path)).second) out.push_back(file.path);
  }
  return out;
}

// A folder of the newer build where the older build has a file is discarded by the
// swap; it may hold only the newer build's files, which go anyway.
Status check_folders_to_replace(const Path& install_dir, const std::vector<std::string>& replace,
                                const std::vector<std::string>& remove) {
  std::unordered_set<std::string> going;
  for (const std::string& path : remove) going.insert(canonical_path(path));
  for (const std::string& relative : replace) {
    Path target = join_relative(install_dir, relative);
    if (own_type(target) != FileType::Directory) continue;
    std::vector<std::string> inside;
    RETURN_IF_ERROR(list_files(target, install_dir, inside));
    for (const std::string& path : inside) {
      if (!going.count(path)) {
        return Error("not replacing the folder " + escape_control_characters(target.string()) +
                     ": it holds files that are not the game's");
      }
    }
  }
  return {};
}

// Drops the entries of the older index that no longer describe their file (one a repair
// rewrote since the update, say), so that the next install checks those files again.
void drop_stale_entries(const Path& install_dir, const std::vector<std::string>& relatives,
                        InstallIndex& older) {
  std::unordered_set<std::string> in_previous(relatives.begin(), relatives.end());
  Path previous = previous_dir(install_dir);
  for (auto entry = older.files.begin(); entry != older.files.end();) {
    bool moved_back = in_previous.count(canonical_path(entry->first)) > 0;
    Path where = join_relative(moved_back ? previous : install_dir, entry->first);
    Result<FileInfo> info = file_system().stat(where, FollowLinks::No);
    bool same = info.ok() && info->type == FileType::Regular &&
                info->size_bytes == entry->second.size &&
                indexed_mtime(*info) == entry->second.mtime;
    entry = same ? std::next(entry) : older.files.erase(entry);
  }
}

// Whether the file at `where` is as `entry` records it.
bool is_as_indexed(const Path& where, const IndexedFile& entry) {
  Result<FileInfo> info = file_system().stat(where, FollowLinks::No);
  return info.ok() && info->type == FileType::Regular && info->size_bytes == entry.size &&
         indexed_mtime(*info) == entry.mtime;
}

Error older_build_not_whole(std::string why) {
  return Error(std::move(why)).context("there is no earlier build to go back to");
}

// The older build must be whole before anything moves: each file the update replaced or
// removed (the newer build names other content at its path, or none) among the kept
// files, each kept file as the older index records it, and each file the update had no
// reason to touch in place. Otherwise (a cut that lost a kept copy, say) putting back
// the rest would leave newer files under the older build's index.
Status check_older_build_whole(const Path& install_dir, const std::vector<std::string>& relatives,
                               const InstallIndex& newer, const InstallIndex& older) {
  std::unordered_set<std::string> kept;
  for (const std::string& relative : relatives) kept.insert(canonical_path(relative));
  std::unordered_map<std::string, const std::string*> newer_content;
  if (newer.manifest) {
    for (const ManifestFile& file : newer.manifest->files) {
      newer_content[canonical_path(file.path)] = &file.sha256;
    }
  }
  const Path previous = previous_dir(install_dir);
  for (const ManifestFile& file : older.manifest->files) {
    std::string key = canonical_path(file.path);
    auto entry = older.files.find(file.path);
    if (kept.count(key)) {
      if (entry != older.files.end() &&
          !is_as_indexed(join_relative(previous, file.path), entry->second)) {
        return older_build_not_whole("the kept copy of " + escape_control_characters(file.path) +
                                     " is not as the earlier build's index records it");
      }
      continue;
    }
    // Left in place by the update: as indexed, or the same content in both builds (a
    // repair may have rewritten it since; its entry is then dropped below).
    if (entry != older.files.end() &&
        is_as_indexed(join_relative(install_dir, file.path), entry->second)) {
      continue;
    }
    auto same = newer_content.find(key);
    if (same != newer_content.end() && *same->second == file.sha256) continue;
    return older_build_not_whole("the earlier build's " + escape_control_characters(file.path) +
                                 " is not among the kept files");
  }
  return {};
}

// The rollback of a previous folder with its kept index: a swap back, through a journal,
// so that an interruption at any point is finished by `recover_swap` as the older build.
Status swap_back(const Path& install_dir, std::vector<std::string> relatives,
                 const InstallIndex& newer, InstallIndex older) {
  for (const std::string& relative : relatives) {
    if (!is_safe_manifest_path(relative)) {
      return Error("not restoring " + escape_control_characters(relative) +
                   ": it is no path of a game file");
    }
  }
  Journal journal;
  journal.kind = SwapKind::Rollback;
  journal.build = *older.build;
  journal.replace = std::move(relatives);
  journal.remove = newer_only(newer, older);
  // Refused now, before the journal exists: every later recovery would refuse it too.
  RETURN_IF_ERROR(check_swap_journal(install_dir, journal));
  RETURN_IF_ERROR(check_folders_to_replace(install_dir, journal.replace, journal.remove));
  RETURN_IF_ERROR(check_older_build_whole(install_dir, journal.replace, newer, older));
  drop_stale_entries(install_dir, journal.replace, older);
  journal.index = std::move(older);
  RETURN_IF_ERROR(save_swap_journal(install_dir, journal));
  return commit_swap(install_dir, journal);
}

}  // namespace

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
  // An interrupted rollback finished so is the one asked for.
  bool rolled_back = false;
  if (launcher_type == FileType::Directory)
    RETURN_IF_ERROR(recover_swap(install_dir, &rolled_back));
  if (rolled_back) return {};
  FileType previous_type = own_type(previous);
  if (launcher_type != FileType::Directory || previous_type == FileType::None ||
      previous_type == FileType::Symlink) {
    return Error("there is no earlier build to go back to");
  }

  std::vector<std::string> relatives;
  RETURN_IF_ERROR(list_files(previous, previous, relatives));
  InstallIndex newer = load_install_index(install_dir);
  InstallIndex older = load_previous_index(install_dir);
  if (older.build && older.manifest) {
    return swap_back(install_dir, std::move(relatives), newer, std::move(older));
  }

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
  (void)fs.remove(previous_outside_path(install_dir));
  (void)fs.remove(install_index_path(install_dir));
  (void)fs.remove(install_stamp_path(install_dir));
  return {};
}

}  // namespace hd
