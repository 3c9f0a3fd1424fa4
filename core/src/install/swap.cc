#include "install/swap.h"
#include "install/manifest_reader.h"

#include <algorithm>
#include <cstddef>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/unicode.h"
#include "files/file_utils.h"
#include "install/folder_walk.h"
#include "install/install_layout.h"
#include "install/install_run.h"
#include "install/outside_moves.h"
#include "install/record_file.h"
#include "platform/file_identity.h"
#include "util/worker_pool.h"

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

// A journal that discards files (a repair's, a rollback's) would delete or replace what
// lies outside the install folder if it went through a link: one whose paths pass
// through a link, in the install folder or where its new files wait, is no journal of
// this folder.
Status check_journal_links(const Path& install_dir, const Journal& journal) {
  if (journal.kind == SwapKind::Update) return {};
  Path waiting =
      journal.kind == SwapKind::Rollback ? previous_dir(install_dir) : staging_dir(install_dir);
  auto check = [](const Path& root, const std::string& path) -> Status {
    ASSIGN_OR_RETURN(std::optional<Obstacle> obstacle,
                     find_obstacle(root, path, LinkPolicy::Refuse));
    if (obstacle && obstacle->type == FileType::Symlink) {
      return Error("not following the symbolic link " +
                   escape_control_characters(obstacle->path.string()));
    }
    return {};
  };
  for (const std::string& path : journal.replace) {
    RETURN_IF_ERROR(check(install_dir, path));
    RETURN_IF_ERROR(check(waiting, path));
  }
  for (const std::string& path : journal.remove) RETURN_IF_ERROR(check(install_dir, path));
  return {};
}

// An update may move out from below a folder link (a game that moved its data elsewhere)
// only the installed build's own file, where a staged file takes its place: the file at a
// replace path below a link, or on its way there, must be one install.json lists with its
// size and time. Anything else there (a file of the player's, a folder) is no file of this
// install for a journal to move into the previous folder or to write over through the
// link. The files that will move out are added to `moves`, with the folder each leaves.
Status check_update_links(const Path& install_dir, const Journal& journal,
                          std::vector<OutsideMove>& moves) {
  FileSystem& fs = file_system();
  const Path staging = staging_dir(install_dir);
  // Whether each folder of the replace paths lies below a link, and the link if so.
  std::map<std::string_view, std::optional<Obstacle>> links;
  std::optional<InstallIndex> installed;
  for (const std::string& path : journal.replace) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) continue;
    auto [link, first] = links.try_emplace(std::string_view(path).substr(0, slash));
    if (first) {
      ASSIGN_OR_RETURN(link->second, find_obstacle(install_dir, path, LinkPolicy::Refuse));
      if (link->second && link->second->type != FileType::Symlink) link->second.reset();
    }
    if (!link->second) continue;
    // A staged entry the swap passes over moves nothing.
    Result<FileInfo> staged = fs.stat(join_relative(staging, path), FollowLinks::No);
    if (!staged.ok() || staged->type != FileType::Regular || staged->links > 1) continue;
    ASSIGN_OR_RETURN(std::optional<Obstacle> obstacle,
                     find_obstacle(install_dir, path, LinkPolicy::FollowToFolders));
    std::string going = obstacle ? obstacle->relative : path;
    Path target = join_relative(install_dir, going);
    Result<FileInfo> there = fs.stat(target, FollowLinks::No);
    if (!there.ok()) {
      if (is_absent(there.error())) continue;
      return std::move(there).error();
    }
    if (!installed) installed = load_install_index(install_dir);
    auto entry = installed->files.find(going);
    if (there->type != FileType::Regular || entry == installed->files.end() ||
        entry->second.size != there->size_bytes || entry->second.mtime != indexed_mtime(*there)) {
      return Error("not following the symbolic link " +
                   escape_control_characters(link->second->path.string()));
    }
    ASSIGN_OR_RETURN(FileIdentity left, file_identity(target.parent_path()));
    moves.push_back({going, left});
  }
  return {};
}

Status check_journal(const Path& install_dir, const Journal& journal,
                     std::vector<OutsideMove>& moves) {
  RETURN_IF_ERROR(check_journal_paths(journal));
  RETURN_IF_ERROR(check_journal_links(install_dir, journal));
  if (journal.kind == SwapKind::Update) {
    RETURN_IF_ERROR(check_update_links(install_dir, journal, moves));
  }
  return {};
}

Status remove_if_present(const Path& path) {
  Status removed = file_system().remove(path);
  if (removed.ok() || is_absent(removed.error())) return {};
  return removed;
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
  Swap(const Path& install_dir, const Journal& journal, const Manifest* manifest,
       std::vector<OutsideMove> outside_moves, const Path* written_index,
       std::vector<std::string>* passed_over)
      : install_dir_(install_dir),
        rollback_(journal.kind == SwapKind::Rollback),
        discard_(journal.kind != SwapKind::Update),
        staging_(rollback_ ? previous_dir(install_dir) : staging_dir(install_dir)),
        previous_(previous_dir(install_dir)),
        journal_(journal),
        manifest_(manifest),
        outside_moves_(std::move(outside_moves)),
        written_index_(written_index),
        passed_over_(passed_over),
        replaced_(journal.replace.begin(), journal.replace.end()) {}

  Status run() {
    // Recorded before anything moves out, so that the uninstall may put it back.
    if (!outside_moves_.empty()) {
      RETURN_IF_ERROR(record_outside_moves(install_dir_, outside_moves_));
    }
    // A rollback clears the newer build's own files first, so that a folder of them
    // standing where the older build has a file is empty by the time that file comes.
    if (rollback_) RETURN_IF_ERROR(swap_all(journal_.remove));
    // The index is written beside install.json while the files move (unless the caller
    // wrote it already); it replaces the index only once every rename is on the disk.
    std::future<Result<Path>> index;
    if (written_index_ == nullptr) {
      index = workers_.submit(
          [this] { return write_install_index_temp(install_dir_, journal_.index, manifest_); });
    }
    Status swapped = swap_replaced();
    if (swapped.ok() && !rollback_) swapped = swap_all(journal_.remove);
    Result<Path> index_temp = written_index_ != nullptr ? *written_index_ : index.get();
    RETURN_IF_ERROR(swapped);
    RETURN_IF_ERROR(index_temp);
    // The renames must reach the disk before the index that describes their result.
    sync_touched();
    // No index names a build whose files are not all in place: the caller stages the
    // files passed over again and swaps once more.
    if (passed_over_ && !passed_over_->empty()) return fs_.remove(*index_temp);
    RETURN_IF_ERROR(put_install_index_in_place(install_dir_, *index_temp, journal_.index.build));
    if (rollback_) {
      // Before the journal goes: until then a recovery finishes this clean-up too.
      RETURN_IF_ERROR(remove_if_present(previous_index_path(install_dir_)));
      RETURN_IF_ERROR(remove_if_present(previous_outside_path(install_dir_)));
      RETURN_IF_ERROR(fs_.remove_all(previous_));
    }
    RETURN_IF_ERROR(fs_.remove(swap_journal_path(install_dir_)));
    if (!rollback_) (void)fs_.remove_all(staging_);
    return {};
  }

 private:
  // The paths of one folder of the install, swapped in journal order by one thread;
  // different folders are swapped side by side, as their renames do not wait on each
  // other.
  struct Batch {
    std::vector<const std::string*> paths;
    // Folders whose entries this batch changed, flushed before the index is replaced.
    std::set<Path> touched;
    // Folders of the previous folder that copies moved into since the batch last flushed
    // them.
    std::set<Path> aside;
    bool folder_ready = false;
    // The folder was made by this swap, so it held none of the old build's files.
    bool folder_made = false;
    // The staged folder last checked for links on the way, and whether it had none.
    std::optional<Path> staged_folder;
    bool staged_folder_real = false;
  };

  Status swap_all(const std::vector<std::string>& paths) {
    Batch batch;
    for (const std::string& path : paths) RETURN_IF_ERROR(swap_path(path, batch));
    touched_.merge(batch.touched);
    touched_.merge(batch.aside);
    return {};
  }

  Status swap_replaced() {
    std::set<std::string> moved;
    if (!rollback_) RETURN_IF_ERROR(move_new_folders(moved));
    std::map<Path, Batch> batches;
    for (const std::string& path : journal_.replace) {
      if (!moved.empty() && moved_with_folder(path, moved)) continue;
      batches[join_relative(install_dir_, path).parent_path()].paths.push_back(&path);
    }
    std::vector<std::future<Status>> done;
    done.reserve(batches.size());
    for (auto& [folder, batch] : batches) {
      done.push_back(workers_.submit([this, &batch = batch]() -> Status {
        // Every place of the folder cleared first, then one flush of the copies moved
        // aside, then the new files: no old file's place is given to its new one before
        // the old file is on the disk in the previous folder.
        // A path given twice (`a//b` beside `a/b`) comes in once.
        std::vector<const std::string*> coming;
        std::set<std::string> cleared;
        for (const std::string* path : batch.paths) {
          if (!cleared.insert(canonical_path(*path)).second) continue;
          ASSIGN_OR_RETURN(bool comes, clear_place(*path, batch));
          if (comes) coming.push_back(path);
        }
        flush_aside(batch);
        for (const std::string* path : coming) RETURN_IF_ERROR(move_in(*path, batch));
        return {};
      }));
    }
    // Every batch runs to its end, so that none still works when this returns.
    Status first;
    for (std::future<Status>& batch : done) {
      Status status = batch.get();
      if (first.ok() && !status.ok()) first = std::move(status);
    }
    for (auto& [folder, batch] : batches) {
      touched_.merge(batch.touched);
      touched_.merge(batch.aside);
    }
    return first;
  }

  // A folder the install does not have yet, whose staged copy holds exactly the
  // journal's files below it, moves into place in one rename instead of one per file
  // (a first install of many small files is mostly that). Its entries are already on
  // the disk in staging; the rename is flushed into the parent with the others. The
  // folders so moved go into `moved`.
  Status move_new_folders(std::set<std::string>& moved) {
    std::set<std::string> folders;
    for (const std::string& path : journal_.replace) {
      for (std::size_t slash = path.find('/'); slash != std::string::npos;
           slash = path.find('/', slash + 1)) {
        folders.insert(path.substr(0, slash));
      }
    }
    // Shallow folders first, so that a moved folder's own folders need no look.
    std::vector<const std::string*> order;
    order.reserve(folders.size());
    for (const std::string& folder : folders) order.push_back(&folder);
    std::stable_sort(order.begin(), order.end(), [](const std::string* a, const std::string* b) {
      return std::count(a->begin(), a->end(), '/') < std::count(b->begin(), b->end(), '/');
    });
    // Whether the install folder has each folder looked at, as a folder of its own.
    std::map<std::string, bool> present;
    for (const std::string* folder : order) {
      std::size_t slash = folder->rfind('/');
      std::string parent = slash == std::string::npos ? std::string() : folder->substr(0, slash);
      if (!parent.empty()) {
        if (moved_with_folder(*folder, moved)) continue;
        auto known = present.find(parent);
        if (known == present.end() || !known->second) continue;
      }
      Path target = join_relative(install_dir_, *folder);
      ASSIGN_OR_RETURN(std::optional<FileInfo> there, look(target));
      present[*folder] = there && there->type == FileType::Directory;
      if (there) continue;
      Path staged = join_relative(staging_, *folder);
      if (!staged_folder_is_real(*folder)) continue;
      if (!holds_only_journal_files(staged, *folder, folders)) continue;
      RETURN_IF_ERROR(
          fs_.rename(staged, target)
              .with_context("move into place " + escape_control_characters(target.string())));
      touched_.insert(target.parent_path());
      moved.insert(*folder);
    }
    return {};
  }

  // True when every name below the staged folder `staged` (`relative` in the build) is
  // a journal file (a plain file of one name) or one of the build's `folders` (a real
  // folder): a link, or a file that is also another's, moves in whole with the folder.
  // A folder that cannot be listed is left to the file-by-file moves, which report why.
  bool holds_only_journal_files(const Path& staged, const std::string& relative,
                                const std::set<std::string>& folders) {
    Result<std::vector<std::string>> names = fs_.list_directory(staged);
    if (!names.ok()) return false;
    for (const std::string& name : *names) {
      std::string path = relative + "/" + name;
      Result<FileInfo> info = fs_.stat(staged / name, FollowLinks::No);
      if (!info.ok()) return false;
      if (folders.count(path)) {
        if (info->type != FileType::Directory) return false;
        if (!holds_only_journal_files(staged / name, path, folders)) return false;
      } else if (!replaced_.count(path) || !is_own_file(*info)) {
        return false;
      }
    }
    return true;
  }

  // A staged file the swap may move in: a plain file with no other name. The run never
  // links files into staging, so a second name is someone else's file.
  static bool is_own_file(const FileInfo& info) {
    return info.type == FileType::Regular && info.links <= 1;
  }

  // The staged folder `relative` and every folder on its way are real folders of the
  // staging folder: none is a link that would bring in what lies elsewhere.
  bool staged_folder_is_real(const std::string& relative) {
    Result<std::optional<Obstacle>> obstacle =
        find_obstacle(staging_, relative + "/.", LinkPolicy::Refuse);
    if (!obstacle.ok() || *obstacle) return false;
    Result<FileInfo> info = fs_.stat(join_relative(staging_, relative), FollowLinks::No);
    return info.ok() && info->type == FileType::Directory;
  }

  // Whether the staged copy of `path` may move into the install folder: in staging (not
  // for a rollback, whose files come back from the previous folder as they left) only a
  // file of its own reached through real folders does. Anything else is passed over, and
  // the next run, finding the file missing or not as indexed, fetches it anew.
  bool may_move_in(const std::string& path, const FileInfo& staged, Batch& batch) {
    if (rollback_) return true;
    if (!is_own_file(staged)) return false;
    Path folder = join_relative(staging_, path).parent_path();
    if (!batch.staged_folder || *batch.staged_folder != folder) {
      Result<std::optional<Obstacle>> obstacle = find_obstacle(staging_, path, LinkPolicy::Refuse);
      batch.staged_folder = folder;
      batch.staged_folder_real = obstacle.ok() && !*obstacle;
    }
    return batch.staged_folder_real;
  }

  // Whether `path` in the install folder lies below a link to a folder (a game that moved
  // its data elsewhere): what stands there is outside the install folder.
  Result<bool> through_link(const std::string& path) {
    ASSIGN_OR_RETURN(std::optional<Obstacle> obstacle,
                     find_obstacle(install_dir_, path, LinkPolicy::Refuse));
    return obstacle && obstacle->type == FileType::Symlink;
  }

  static bool moved_with_folder(const std::string& path, const std::set<std::string>& moved) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      if (moved.count(path.substr(0, slash))) return true;
    }
    return false;
  }

  // Every changed folder, several at once, in the one order that keeps what moved on a
  // path through any cut.
  void sync_touched() { sync_folders_from_the_top(touched_, &workers_); }

  Status swap_path(const std::string& path, Batch& batch) {
    ASSIGN_OR_RETURN(bool comes, clear_place(path, batch));
    if (!comes) return {};
    flush_aside(batch);
    return move_in(path, batch);
  }

  // Moves aside (or discards) what stands at `path` and readies its folder. True when a
  // staged file is then to move in (`move_in`).
  Result<bool> clear_place(const std::string& path, Batch& batch) {
    Path target = join_relative(install_dir_, path);
    bool is_replace = replaced_.count(path) > 0;
    if (is_replace) {
      // Already swapped, or never staged: nothing to do for this path.
      ASSIGN_OR_RETURN(std::optional<FileInfo> staged_info, look(join_relative(staging_, path)));
      if (!staged_info) return false;
      if (!may_move_in(path, *staged_info, batch)) {
        if (passed_over_) {
          std::lock_guard lock(passed_mutex_);
          passed_over_->push_back(path);
        }
        return false;
      }
      RETURN_IF_ERROR(ready_folder(path, target.parent_path(), batch));
    }
    // Nothing stands in a folder this swap made but what it moved there itself.
    std::optional<FileInfo> present;
    if (!is_replace || !batch.folder_made) {
      ASSIGN_OR_RETURN(present, look(target));
    }
    // A folder at a removed path stays when the new build's files live in it (a file
    // turned into a folder); in a rollback always, as it is not the file the newer build
    // named.
    bool keep_folder = !is_replace && present && present->type == FileType::Directory &&
                       (rollback_ || holds_new_files(path));
    // An update moves nothing out of a linked folder that no staged file replaces: the
    // previous folder would be its only copy, and what removes that folder (a rollback
    // refused, an uninstall) would take it from outside for good.
    if (!is_replace && !discard_ && present && !keep_folder) {
      ASSIGN_OR_RETURN(bool outside, through_link(path));
      if (outside) return false;
    }
    if (present && !keep_folder) RETURN_IF_ERROR(move_aside(path, target, batch));
    return is_replace;
  }

  Status move_in(const std::string& path, Batch& batch) {
    Path target = join_relative(install_dir_, path);
    RETURN_IF_ERROR(
        fs_.rename(join_relative(staging_, path), target)
            .with_context("move into place " + escape_control_characters(target.string())));
    batch.touched.insert(target.parent_path());
    return {};
  }

  // The copies moved aside so far reach the disk in the previous folder, before their
  // places are given to anything else: a cut could otherwise keep the new file in place
  // and lose the only copy of the old one.
  void flush_aside(Batch& batch) {
    if (batch.aside.empty()) return;
    sync_folders_from_the_top(batch.aside);
    batch.aside.clear();
  }

  // The folder a staged file goes into, and the folders above it: looked at and made
  // once for the batch, one batch at a time, as batches share the folders above theirs.
  Status ready_folder(const std::string& path, const Path& folder, Batch& batch) {
    if (batch.folder_ready) return {};
    std::lock_guard lock(folders_mutex_);
    Path there;
    ASSIGN_OR_RETURN(std::optional<FileInfo> found, find_missing(folder, there, batch.touched));
    if (found && found->type != FileType::Directory) {
      // The old build's file where the new build needs a folder (old `a`, new `a/b`).
      ASSIGN_OR_RETURN(std::optional<Obstacle> obstacle,
                       find_obstacle(install_dir_, path, LinkPolicy::FollowToFolders));
      if (obstacle) RETURN_IF_ERROR(move_aside(obstacle->relative, obstacle->path, batch));
      flush_aside(batch);
      ASSIGN_OR_RETURN(batch.folder_made, make_folders(folder, batch.touched));
    } else {
      // A folder stands where the walk stopped, and so do those above it: nothing of the
      // old build is in the way.
      batch.folder_made = there != folder;
      if (batch.folder_made) RETURN_IF_ERROR(fs_.create_directories(folder));
    }
    batch.folder_ready = true;
    return {};
  }

  Status move_aside(const std::string& relative, const Path& target, Batch& batch) {
    if (discard_) return discard(relative, target, batch);
    Path copy = join_relative(previous_, relative);
    RETURN_IF_ERROR(make_aside_folder(copy.parent_path()));
    (void)fs_.remove(copy);
    RETURN_IF_ERROR(fs_.rename(target, copy)
                        .with_context("move aside " + escape_control_characters(target.string())));
    batch.touched.insert(target.parent_path());
    batch.aside.insert(copy.parent_path());
    return {};
  }

  // The folder of the previous folder that a file moves aside into. The previous folder
  // is made first, by whichever batch comes first, then the folder below it: the same
  // changes whatever order the batches run in, so every run of a swap takes the same
  // steps. What is made is flushed at once, before another batch can find it there and
  // count on it: a copy in a folder whose own name is lost is lost with it.
  Status make_aside_folder(const Path& folder) {
    std::lock_guard lock(aside_mutex_);
    std::set<Path> made;
    if (folder != previous_) RETURN_IF_ERROR(make_folders(previous_, made));
    RETURN_IF_ERROR(make_folders(folder, made));
    sync_folders_from_the_top(made);
    return {};
  }

  // Walks up from `folder` to the first path that is there (`there`, at most the install
  // folder), noting in `to_flush` the folder of each missing one: a new folder's name is
  // flushed into its parent before what lies below it is counted on. What stands at
  // `there`, nothing for the install folder itself.
  Result<std::optional<FileInfo>> find_missing(const Path& folder, Path& there,
                                               std::set<Path>& to_flush) {
    there = folder;
    while (there.native().size() > install_dir_.native().size()) {
      ASSIGN_OR_RETURN(std::optional<FileInfo> present, look(there));
      if (present) return present;
      to_flush.insert(there.parent_path());
      there = there.parent_path();
    }
    return std::optional<FileInfo>();
  }

  // Makes `folder` and its missing parents. True when `folder` itself was not there.
  Result<bool> make_folders(const Path& folder, std::set<Path>& to_flush) {
    Path there;
    RETURN_IF_ERROR(find_missing(folder, there, to_flush));
    if (there == folder) return false;
    RETURN_IF_ERROR(fs_.create_directories(folder));
    return true;
  }

  // Removes what stands at `target` for good, a folder with everything in it.
  Status discard(const std::string& relative, const Path& target, Batch& batch) {
    ASSIGN_OR_RETURN(std::optional<FileInfo> present, look(target));
    if (!present) return {};
    Status removed =
        present->type == FileType::Directory ? fs_.remove_all(target) : fs_.remove(target);
    RETURN_IF_ERROR(std::move(removed).with_context("move aside " +
                                                    escape_control_characters(target.string())));
    batch.touched.insert(target.parent_path());
    // The newer build's folders that only its own files filled go with them.
    if (rollback_ && !replaced_.count(relative)) remove_empty_parents(target.parent_path(), batch);
    return {};
  }

  void remove_empty_parents(Path folder, Batch& batch) {
    while (folder != install_dir_ && folder.native().size() > install_dir_.native().size()) {
      Result<std::vector<std::string>> names = fs_.list_directory(folder);
      if (!names.ok() || !names->empty() || !fs_.remove(folder).ok()) return;
      batch.touched.insert(folder.parent_path());
      folder = folder.parent_path();
    }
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
  bool rollback_;
  bool discard_;
  // Where the swap's new files wait: the staging folder, for a rollback the previous one.
  Path staging_;
  Path previous_;
  const Journal& journal_;
  const Manifest* manifest_;
  std::vector<OutsideMove> outside_moves_;
  const Path* written_index_;
  std::vector<std::string>* passed_over_;
  std::mutex passed_mutex_;  // guards `*passed_over_`
  std::set<std::string> replaced_;
  std::set<Path> touched_;
  std::mutex folders_mutex_;
  // Taken inside `folders_mutex_` too (an obstacle moved aside), never the other way.
  std::mutex aside_mutex_;
  WorkerPool workers_;
};

}  // namespace

Status check_swap_journal(const Path& install_dir, const Journal& journal) {
  std::vector<OutsideMove> moves;
  return check_journal(install_dir, journal, moves);
}

Status commit_swap(const Path& install_dir, const Journal& journal, const Manifest* manifest,
                   const Path* written_index, std::vector<std::string>* passed_over) {
  std::vector<OutsideMove> moves;
  RETURN_IF_ERROR(check_journal(install_dir, journal, moves));
  return Swap(install_dir, journal, manifest, std::move(moves), written_index, passed_over).run();
}

Status keep_installed_build(const Path& install_dir, const InstallIndex& installed) {
  FileSystem& fs = file_system();
  // The index first: a previous folder without it is only rolled back file by file. The
  // record of its files from outside next: none of them is put back once it goes.
  RETURN_IF_ERROR(remove_if_present(previous_index_path(install_dir)));
  RETURN_IF_ERROR(remove_if_present(previous_outside_path(install_dir)));
  Path previous = previous_dir(install_dir);
  if (fs.stat(previous, FollowLinks::No).ok()) RETURN_IF_ERROR(fs.remove_all(previous));
  if (!installed.build || !installed.manifest) return {};
  ASSIGN_OR_RETURN(std::string text, read_file(install_index_path(install_dir)));
  RETURN_IF_ERROR(write_file_atomic(previous_index_path(install_dir), text));
  return fs.create_directories(previous);
}

Status recover_swap(const Path& install_dir, bool* finished_rollback) {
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
    journal = read_journal_file(journal_path);
  } catch (const std::bad_alloc&) {
  }
  RETURN_IF_ERROR(journal);
  RETURN_IF_ERROR(commit_swap(install_dir, *journal));
  if (finished_rollback) *finished_rollback = journal->kind == SwapKind::Rollback;
  return {};
}

}  // namespace hd

namespace hd::install_detail {

Status swap_in(InstallRun& run, InstallIndex new_index) {
  if (!run.rebuild.empty() || !run.removal.empty()) {
    // A repair of the installed build keeps the way back to the build before it.
    bool repair = run.old_index.build == run.manifest.build;
    Journal journal;
    if (repair) journal.kind = SwapKind::Repair;
    journal.build = run.manifest.build;
    for (const ManifestFile* file : run.rebuild) journal.replace.push_back(file->path);
    journal.remove = run.removal;
    journal.index = std::move(new_index);
    if (!repair) {
      // An update refused now, before the journal exists and the way back is cleared:
      // every later recovery would refuse it too.
      RETURN_IF_ERROR(check_swap_journal(run.install_dir, journal));
      RETURN_IF_ERROR(keep_installed_build(run.install_dir, run.old_index));
    }
    // The journal's and the index's texts are written beside their names, each on a
    // thread of its own, while the staged files go to the disk. No journal may name a
    // staged file before its data is on the disk, so the journal takes its name only
    // after the flush; the index takes its own after the swap. What a failure leaves
    // under the temporary names the next run clears.
    std::future<Result<Path>> journal_temp = run.workers.submit(
        [&] { return write_swap_journal_temp(run.install_dir, journal, &run.manifest); });
    std::future<Result<Path>> index_temp = run.workers.submit(
        [&] { return write_install_index_temp(run.install_dir, journal.index, &run.manifest); });
    Status flushed = run.flushes.finish(run.install_dir, run.rebuild);
    Result<Path> journal_written = journal_temp.get();
    Result<Path> index_written = index_temp.get();
    RETURN_IF_ERROR(flushed);
    RETURN_IF_ERROR(journal_written);
    RETURN_IF_ERROR(index_written);
    RETURN_IF_ERROR(replace_with_temp(*journal_written, swap_journal_path(run.install_dir)));
    std::vector<std::string> passed_over;
    RETURN_IF_ERROR(
        commit_swap(run.install_dir, journal, &run.manifest, &*index_written, &passed_over));
    if (!passed_over.empty()) {
      // Staged files changed by someone else since they were written: fetched anew.
      RETURN_IF_ERROR(stage_again(run, passed_over, journal.index));
      RETURN_IF_ERROR(save_swap_journal(run.install_dir, journal, &run.manifest));
      std::vector<std::string> again;
      RETURN_IF_ERROR(commit_swap(run.install_dir, journal, &run.manifest, nullptr, &again));
      if (!again.empty()) return staged_file_changed(again.front());
    }
  } else {
    RETURN_IF_ERROR(save_install_index(run.install_dir, new_index, &run.manifest));
  }
  if (run.old_chunk_folder) (void)file_system().remove_all(chunks_dir(run.install_dir));
  return {};
}

}  // namespace hd::install_detail
