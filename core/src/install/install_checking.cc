// Steps 1 to 3 of an install run: start, checking the files present, change lists.
#include <deque>
#include <future>
#include <thread>

#include "files/file_utils.h"
#include "install/install_layout.h"
#include "install/install_run.h"
#include "install/swap_journal.h"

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

Status control_check(const InstallControl& control) {
  while (true) {
    if (control.cancelled.load()) return cancelled();
    if (!control.paused.load()) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

Status start_run(InstallRun& run) {
  RETURN_IF_ERROR(file_system().create_directories(launcher_dir(run.install_dir)));
  RETURN_IF_ERROR(recover_swap(run.install_dir));
  // Staged files of an abandoned run are never reused; clearing them keeps the next
  // run's staging folder holding only what it writes itself.
  RETURN_IF_ERROR(clear_staging(run.install_dir));
  clear_atomic_write_leftovers(run.install_dir);
  run.old_index = load_install_index(run.install_dir);
  for (const ManifestFile& file : run.manifest.files) run.total_bytes += file.size;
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
  Result<FileInfo> info = file_system().stat(join_relative(run.install_dir, file.path), FollowLinks::Yes);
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
    if (run.good.count(file.path) == 0) run.rebuild.push_back(&file);
  }
  if (!run.old_index.manifest) return;
  std::unordered_set<std::string> new_paths;
  for (const ManifestFile& file : run.manifest.files) new_paths.insert(file.path);
  for (const ManifestFile& file : run.old_index.manifest->files) {
    if (new_paths.count(file.path) == 0) run.removal.push_back(file.path);
  }
}

}  // namespace hd::install_detail
