#include "install/folder_lock.h"

#include <cerrno>
#include <charconv>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "encoding/unicode.h"
#include "errors/user_message.h"
#include "files/file_utils.h"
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

// What a run writes into the lock file it holds: another run that finds the file held,
// with a second name, tells from it whether a live run of ours holds it (and keeps out)
// or another program holds a file that only shares the name (and takes a fresh one).
constexpr std::string_view kHolderMark = "launcher folder lock\n";

// The start time of a process (its stat line's 22nd field), so that a reused id is not
// taken for the run that wrote it; empty when it cannot be read.
std::string started_at(int pid) {
  std::string stat = process_stat_line(pid);
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return field;
  }
  return {};
}

std::string holder_note() {
  int pid = current_process_id();
  return std::string(kHolderMark) + std::to_string(pid) + " " + started_at(pid) + "\n";
}

bool held_by_live_run(std::string_view note) {
  if (!note.starts_with(kHolderMark)) return false;
  note.remove_prefix(kHolderMark.size());
  int pid = 0;
  auto [end, failed] = std::from_chars(note.data(), note.data() + note.size(), pid);
  if (failed != std::errc() || end == note.data() + note.size() || *end != ' ') return false;
  std::string_view started(end + 1, note.data() + note.size() - end - 1);
  if (started.ends_with('\n')) started.remove_suffix(1);
  return process_exists(pid) && started == started_at(pid);
}

// A lock file with a second name that no live run of ours holds: a hard-link backup of
// it, or another program's file that took its name.
bool not_ours(const LockFileNote& note) { return note.links > 1 && !held_by_live_run(note.text); }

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
    if (mode == LauncherFolder::InFolder) {
      // The install folder as the player chose it, a link to a folder too.
      Result<FileInfo> folder = file_system().stat(install_dir, FollowLinks::Yes);
      if (!folder.ok() && !is_absent(folder.error())) return std::move(folder).error();
      if (!folder.ok() || folder->type != FileType::Directory) return FolderLock();
    }
    if (mode != LauncherFolder::IfPresent) {
      ASSIGN_OR_RETURN(FileType type, entry_type(launcher));
      if (type == FileType::None) {
        RETURN_IF_ERROR(make_launcher_dir(launcher));
        lock.made_launcher_ = true;
      }
    }
    RETURN_IF_ERROR(remove_unless(lock_path, FileType::Regular));
    Result<std::unique_ptr<FileLock>> taken = lock_file(lock_path);
    // A lock file with a second name (a hard-link backup, another program's file) is
    // not the folder's own: its name goes and a fresh file takes its place. Never while a
    // live run of ours holds it: that run must keep out every other.
    if (taken.ok() && (*taken)->links() <= 1) {
      // A failed note costs only the replacement of a foreign file by that name.
      (void)(*taken)->write_note(holder_note());
      lock.lock_ = std::move(taken).value();
      break;
    }
    const IoError* io = taken.ok() ? nullptr : taken.error().find<IoError>();
    if (taken.ok() || (io != nullptr && io->code == EWOULDBLOCK)) {
      // Held here, it is no other run's, whatever note it holds.
      auto replace = [held_here = taken.ok()](const LockFileNote& note) {
        return held_here ? note.links > 1 : not_ours(note);
      };
      ASSIGN_OR_RETURN(bool replaced, remove_lock_file_if(lock_path, replace));
      if (replaced && attempt < 4) continue;
      return Error("The install folder " + escape_control_characters(install_dir.string()) +
                   kChangedElsewhere);
    }
    // An uninstall that finished just now took `.launcher` away.
    if (io != nullptr && io->code == ENOENT && mode != LauncherFolder::IfPresent && attempt < 4)
      continue;
    if (io != nullptr && io->code == ENOENT) return FolderLock();
    return std::move(taken).error();
  }
  RETURN_IF_ERROR(tidy_launcher_entries(install_dir));
  return lock;
}

bool holds_game(const Path& install_dir, const FolderLock& lock, const Manifest& manifest) {
  if (!lock.held()) return false;
  for (const Path& record : {install_index_path(install_dir), swap_journal_path(install_dir)}) {
    Result<FileType> type = entry_type(record);
    if (type.ok() && *type == FileType::Regular) return true;
  }
  for (const ManifestFile& file : manifest.files) {
    Result<FileInfo> info =
        file_system().stat(join_relative(install_dir, file.path), FollowLinks::Yes);
    if (info.ok() && info->type == FileType::Regular) return true;
  }
  return false;
}

Status recover_install_folder(const Path& install_dir) {
  ASSIGN_OR_RETURN(FolderLock lock, lock_install_folder(install_dir, LauncherFolder::IfPresent));
  if (!lock.held()) return {};
  return recover_swap(install_dir);
}

}  // namespace hd
