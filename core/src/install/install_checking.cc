// The start of an install run: start, checking the files present, change lists, and
// tidying the staging folder.
#include <algorithm>
#include <deque>
#include <future>
#include <thread>

#include "files/file_utils.h"
#include "install/folder_walk.h"
#include "install/install_layout.h"
#include "install/install_run.h"
#include "install/run_install.h"
#include "install/swap.h"

namespace hd::install_detail {

void InstallRun::report(const std::string& phase, std::uint64_t done_bytes,
                        std::uint64_t files_done, std::uint64_t bytes_per_second,
                        std::uint64_t downloaded_bytes) const {
  if (!progress) return;
  InstallProgress report;
  report.phase = phase;
  report.build = manifest.build;
  report.done_bytes = done_bytes;
  report.total_bytes = total_bytes;
  report.files_done = files_done;
  report.files_total = manifest.files.size();
  report.bytes_per_second = bytes_per_second;
  report.downloaded_bytes = downloaded_bytes;
  progress(std::move(report));
}

Status start_run(InstallRun& run) {
  RETURN_IF_ERROR(file_system().create_directories(launcher_dir(run.install_dir)));
  RETURN_IF_ERROR(recover_swap(run.install_dir));
  // Staged files of an abandoned run are kept until the change lists show which of them
  // this run can finish (`tidy_staging`).
  clear_atomic_write_leftovers(run.install_dir);
  run.old_index = load_install_index(run.install_dir);
  const std::vector<ManifestFile>& files = run.manifest.files;
  run.shadowed.assign(files.size(), 0);
  run.leftover.assign(files.size(), 0);
  std::unordered_set<std::string> later;
  for (std::size_t i = files.size(); i-- > 0;) {
    if (!later.insert(canonical_path(files[i].path)).second) run.shadowed[i] = 1;
  }
  for (const ManifestFile& file : files) run.total_bytes += file.size;
  run.report("checking", 0, 0, 0, 0);
  return {};
}

namespace {

// What the checking step knows of one present file before its digest is compared.
struct Present {
  bool readable = false;
  FileInfo info;
  // Set when the digest comes from the index or no digest is needed.
  std::optional<std::string> digest;
  std::future<Result<std::string>> hashing;
};

Present inspect(InstallRun& run, const ManifestFile& file) {
  Present present;
  if (run.shadowed[run.index_of(file)]) {
    present.digest = std::string();
    return present;
  }
  Result<FileInfo> info = Error("not there");
  if (run.installed_folders.may_hold(file.path))
    info = file_system().stat(join_relative(run.install_dir, file.path), FollowLinks::Yes);
  // A folder or other non-regular file at the path is not the file, whatever its size.
  if (!info.ok() || info->type != FileType::Regular) {
    present.digest = std::string();
    return present;
  }
  present.readable = true;
  present.info = *info;
  auto entry = run.old_index.files.find(file.path);
  if (entry != run.old_index.files.end() && entry->second.size == info->size_bytes &&
      entry->second.mtime == indexed_mtime(*info) && !run.verify) {
    present.digest = entry->second.sha256;
  } else if (info->size_bytes == file.size) {
    Path path = join_relative(run.install_dir, file.path);
    present.hashing = run.workers.submit([path] { return sha256_file(path); });
  } else {
    present.digest = std::string();
  }
  return present;
}

}  // namespace

Status check_files(InstallRun& run) {
  const std::vector<ManifestFile>& files = run.manifest.files;
  // Files ahead of the one being reported are hashed on the worker threads; reports and
  // index updates still happen strictly in manifest order.
  const std::size_t lookahead = run.workers.size() * 2;
  std::deque<Present> ahead;
  std::size_t next_to_inspect = 0;
  std::uint64_t checked_bytes = 0;
  std::uint64_t good_files = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    RETURN_IF_ERROR(control_check(*run.control));
    while (next_to_inspect < files.size() && next_to_inspect < i + 1 + lookahead) {
      ahead.push_back(inspect(run, files[next_to_inspect++]));
    }
    Present present = std::move(ahead.front());
    ahead.pop_front();
    const ManifestFile& file = files[i];
    std::string digest;
    if (present.digest) {
      digest = *present.digest;
    } else {
      ASSIGN_OR_RETURN(digest, present.hashing.get());
    }
    if (present.readable && present.info.size_bytes == file.size && digest == file.sha256) {
      run.good.insert(file.path);
      ++good_files;
      run.old_index.files[file.path] =
          IndexedFile{present.info.size_bytes, indexed_mtime(present.info), digest};
    }
    checked_bytes += file.size;
    run.report("checking", checked_bytes, good_files, 0, 0);
  }
  return {};
}

void make_change_lists(InstallRun& run) {
  for (const ManifestFile& file : run.manifest.files) {
    if (run.good.count(file.path) == 0 && !run.shadowed[run.index_of(file)])
      run.rebuild.push_back(&file);
  }
  run.flushes.plan(run.install_dir, run.rebuild);
  if (!run.old_index.manifest) return;
  // By the file each path names: an old `a/b` is the new `a//b`, and must not be removed.
  std::unordered_set<std::string> new_paths;
  for (const ManifestFile& file : run.manifest.files) new_paths.insert(canonical_path(file.path));
  for (const ManifestFile& file : run.old_index.manifest->files) {
    if (new_paths.count(canonical_path(file.path)) == 0) run.removal.push_back(file.path);
  }
}

bool FolderPresence::may_hold(std::string_view relative) {
  std::string path = canonical_path(relative);
  std::size_t slash = path.rfind('/');
  return folder_there(slash == std::string::npos ? std::string() : path.substr(0, slash));
}

bool FolderPresence::folder_there(const std::string& folder) {
  auto known = known_.find(folder);
  if (known != known_.end()) return known->second;
  bool there = true;
  if (folder.empty()) {
    // The root is there; it holds none of a build when the launcher's folder is all it has.
    Result<std::vector<std::string>> names = file_system().list_directory(root_);
    there = !names.ok() || std::any_of(names->begin(), names->end(), [](const std::string& name) {
      return name != kLauncherDirName;
    });
    known_.emplace(folder, there);
    return there;
  }
  std::size_t slash = folder.rfind('/');
  there = folder_there(slash == std::string::npos ? std::string() : folder.substr(0, slash));
  if (there) {
    Result<FileInfo> info = file_system().stat(join_relative(root_, folder), FollowLinks::Yes);
    // Only absence is known for sure; a failure to look leaves it to the file's own look.
    there = info.ok() ? info->type == FileType::Directory : !is_absent(info.error());
  }
  known_.emplace(folder, there);
  return there;
}

namespace {

// A file the run may write in place: regular, and no other name shares it.
bool is_plain_file(const FileInfo& info) {
  return info.type == FileType::Regular && info.links == 1;
}

}  // namespace

void tidy_staging(InstallRun& run) {
  // What an abandoned run staged for a file this run rebuilds is kept: its chunks are
  // checked where they lie and not fetched again. Everything else goes.
  Path staging = staging_dir(run.install_dir);
  if (!file_system().stat(staging, FollowLinks::No).ok()) return;
  if (run.rebuild.empty()) {
    (void)clear_staging(run.install_dir);
    return;
  }
  std::unordered_map<std::string, std::size_t> rebuilt;
  for (const ManifestFile* file : run.rebuild)
    rebuilt.emplace(canonical_path(file->path), run.index_of(*file));
  std::vector<std::string> present;
  // Best effort: what cannot be listed stays until the swap removes the whole folder.
  (void)list_files(staging, staging, present);
  for (const std::string& relative : present) {
    auto found = rebuilt.find(relative);
    Path path = join_relative(staging, relative);
    if (found == rebuilt.end()) {
      (void)file_system().remove(path);
      continue;
    }
    Result<FileInfo> info = file_system().stat(path, FollowLinks::No);
    if (info.ok() && is_plain_file(*info)) {
      run.leftover[found->second] = 1;
    } else {
      // Never written through a link, nor in place of a file that has other names.
      (void)file_system().remove(path);
    }
  }
  // A folder left where this build stages a file (an earlier build's `a/b` where this one
  // has a file `a`) goes with what is still in it.
  for (const ManifestFile* file : run.rebuild) {
    Path path = join_relative(staging, file->path);
    Result<FileInfo> info = file_system().stat(path, FollowLinks::No);
    if (info.ok() && info->type == FileType::Directory) (void)file_system().remove_all(path);
  }
}

}  // namespace hd::install_detail

namespace hd {

std::uint64_t reusable_staged_bytes(const Path& install_dir, const Manifest& manifest) {
  Path staging = staging_dir(install_dir);
  if (!file_system().stat(staging, FollowLinks::No).ok()) return 0;
  std::uint64_t total = 0;
  std::unordered_set<std::string> seen;
  for (const ManifestFile& file : manifest.files) {
    if (!seen.insert(canonical_path(file.path)).second) continue;
    Result<FileInfo> info = file_system().stat(join_relative(staging, file.path), FollowLinks::No);
    if (info.ok() && install_detail::is_plain_file(*info))
      total += std::min(info->allocated_bytes, file.size);
  }
  return total;
}

}  // namespace hd
