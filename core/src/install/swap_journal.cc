#include "install/swap_journal.h"
#include "install/manifest_reader.h"

#include <new>
#include <optional>
#include <set>
#include <string>

#include "encoding/unicode.h"
#include "files/file_utils.h"
#include "install/folder_walk.h"
#include "install/install_layout.h"

namespace hd {
namespace {

Status check_journal_paths(const Journal& journal) {
  auto check = [](const std::string& path) -> Status {
    if (!is_safe_manifest_path(path))
      return Error("unsafe path in swap journal: " + escape_control_characters(path));
    return {};
  };
  for (const std::string& path : journal.replace) RETURN_IF_ERROR(check(path));
  for (const std::string& path : journal.remove) RETURN_IF_ERROR(check(path));
  for (const auto& entry : journal.index.files) RETURN_IF_ERROR(check(entry.first));
  if (journal.index.manifest) {
    for (const ManifestFile& file : journal.index.manifest->files) {
      RETURN_IF_ERROR(check(file.path));
    }
  }
  return {};
}

// The metadata of `path` itself (links not followed), or nothing when it is not there.
Result<std::optional<FileInfo>> look(const Path& path) {
  Result<FileInfo> info = file_system().stat(path, FollowLinks::No);
  if (info.ok()) return std::optional<FileInfo>(*info);
  if (is_absent(info.error())) return std::optional<FileInfo>();
  return std::move(info).error();
}

class Swap {
 public:
  Swap(const Path& install_dir, const Journal& journal, const Manifest* manifest)
      : install_dir_(install_dir),
        staging_(staging_dir(install_dir)),
        previous_(previous_dir(install_dir)),
        journal_(journal),
        manifest_(manifest),
        replaced_(journal.replace.begin(), journal.replace.end()) {}

  Status run() {
    for (const std::string& path : journal_.replace) RETURN_IF_ERROR(swap_path(path));
    for (const std::string& path : journal_.remove) RETURN_IF_ERROR(swap_path(path));
    // The renames must reach the disk before the index that describes their result.
    for (const Path& folder : touched_) (void)fs_.sync_directory(folder);
    RETURN_IF_ERROR(save_install_index(install_dir_, journal_.index, manifest_));
    RETURN_IF_ERROR(fs_.remove(swap_journal_path(install_dir_)));
    (void)fs_.remove_all(staging_);
    return {};
  }

 private:
  Status swap_path(const std::string& path) {
    Path target = join_relative(install_dir_, path);
    Path staged = join_relative(staging_, path);
    bool is_replace = replaced_.count(path) > 0;
    if (is_replace) {
      // Already swapped, or never staged: nothing to do for this path.
      ASSIGN_OR_RETURN(std::optional<FileInfo> staged_info, look(staged));
      if (!staged_info) return {};
    }
    ASSIGN_OR_RETURN(std::optional<FileInfo> present, look(target));
    bool new_builds_folder =
        !is_replace && present && present->type == FileType::Directory && holds_new_files(path);
    if (present && !new_builds_folder) RETURN_IF_ERROR(move_aside(path, target));
    if (!is_replace) return {};

    // The old build's file where the new build needs a folder (old `a`, new `a/b`).
    ASSIGN_OR_RETURN(std::optional<Obstacle> obstacle,
                     find_obstacle(install_dir_, path, LinkPolicy::FollowToFolders));
    if (obstacle) RETURN_IF_ERROR(move_aside(obstacle->relative, obstacle->path));

    RETURN_IF_ERROR(fs_.create_directories(target.parent_path()));
    RETURN_IF_ERROR(
        fs_.rename(staged, target)
            .with_context("move into place " + escape_control_characters(target.string())));
    touched_.insert(target.parent_path());
    return {};
  }

  Status move_aside(const std::string& relative, const Path& target) {
    Path copy = join_relative(previous_, relative);
    RETURN_IF_ERROR(fs_.create_directories(copy.parent_path()));
    (void)fs_.remove(copy);
    RETURN_IF_ERROR(fs_.rename(target, copy)
                        .with_context("move aside " + escape_control_characters(target.string())));
    touched_.insert(target.parent_path());
    touched_.insert(copy.parent_path());
    return {};
  }

  // A folder at a removed file's path that the new build's files live in (the other
  // half of a file turned into a folder) belongs to the new build and stays.
  bool holds_new_files(const std::string& path) const {
    std::string below = path + "/";
    for (const std::string& replace : journal_.replace) {
      if (replace.starts_with(below)) return true;
    }
    return false;
  }

  FileSystem& fs_ = file_system();
  const Path& install_dir_;
  Path staging_;
  Path previous_;
  const Journal& journal_;
  const Manifest* manifest_;
  std::set<std::string> replaced_;
  std::set<Path> touched_;
};

}  // namespace

Status commit_swap(const Path& install_dir, const Journal& journal, const Manifest* manifest) {
  RETURN_IF_ERROR(check_journal_paths(journal));
  return Swap(install_dir, journal, manifest).run();
}

Status recover_swap(const Path& install_dir) {
  Path journal_path = swap_journal_path(install_dir);
  Result<FileInfo> info = file_system().stat(journal_path, FollowLinks::Yes);
  if (!info.ok()) {
    // Only a journal that is really not there means "no swap pending"; a failure to
    // look must not let an install start over a half-swapped folder.
    if (is_absent(info.error())) return {};
    return std::move(info).error();
  }
  Result<Journal> journal = Error("out of memory");
  try {
    ASSIGN_OR_RETURN(std::string text, read_file(journal_path, kMaxLauncherRecordBytes));
    journal = read_journal_json(text);
  } catch (const std::bad_alloc&) {
  }
  RETURN_IF_ERROR(journal);
  return commit_swap(install_dir, *journal);
}

}  // namespace hd
