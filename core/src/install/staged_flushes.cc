#include "install/staged_flushes.h"

#include <set>

#include "files/file_utils.h"
#include "install/folder_walk.h"
#include "install/install_layout.h"
#include "platform/volume_sync.h"

namespace hd::install_detail {
namespace {

// Files of this size and more are large: flushed alone, their data started on as written.
constexpr std::uint64_t kLarge = 1 << 20;
// Past this many small files one flush of the whole volume is much faster than a flush
// of each (measured: about twice as fast for 20,000 files of 4 KiB).
constexpr std::size_t kFlushVolumeOver = 256;
// An early flush of the volume starts once this much of such files is finished since the
// last one began.
constexpr std::uint64_t kEarlyFlushBytes = 32 << 20;

Status flush_file(const Path& path) {
  ASSIGN_OR_RETURN(std::unique_ptr<WritableFile> file, file_system().open_update(path));
  RETURN_IF_ERROR(file->sync());
  return file->close();
}

}  // namespace

void StagedFlushes::plan(const Path& install_dir, const std::vector<const ManifestFile*>& rebuild) {
  install_dir_ = install_dir;
  std::size_t small_files = 0;
  for (const ManifestFile* file : rebuild) small_files += file->size < kLarge ? 1 : 0;
  with_volume_ = small_files > kFlushVolumeOver;
}

bool StagedFlushes::flushed_alone(std::uint64_t size) const {
  return size >= kLarge || !with_volume_;
}

void StagedFlushes::queue(std::function<Status()> flush) {
  std::lock_guard lock(mutex_);
  pending_.push_back(flushers_.submit(std::move(flush)));
}

void StagedFlushes::wrote(std::uint64_t size, const std::shared_ptr<OpenStaged>& open) {
  // One such job per file at a time.
  if (size < kLarge || open->writeback_queued.exchange(true)) return;
  (void)flushers_.submit([open] {
    open->writeback_queued = false;
    open->file->start_writeback();
  });
}

void StagedFlushes::flush_volume_early(std::uint64_t size) {
  if (unflushed_.fetch_add(size) + size < kEarlyFlushBytes) return;
  if (early_flush_running_.exchange(true)) return;
  unflushed_ = 0;
  // Only a head start: whether it worked, `finish` flushes the volume again.
  (void)flushers_.submit([this] {
    (void)sync_volume(install_dir_);
    early_flush_running_ = false;
  });
}

void StagedFlushes::finished(std::uint64_t size, const Path& path,
                             std::shared_ptr<OpenStaged> open) {
  if (!flushed_alone(size)) return flush_volume_early(size);
  if (open) {
    queue([open = std::move(open)] { return open->file->sync(); });
  } else {
    queue([path] { return flush_file(path); });
  }
}

Status StagedFlushes::finish(const Path& install_dir,
                             const std::vector<const ManifestFile*>& rebuild) {
  std::vector<std::future<Status>> flushes;
  {
    std::lock_guard lock(mutex_);
    flushes.swap(pending_);
  }
  // Every rebuilt file is staged by now; those flushed with the volume are known from the
  // list, so no list of their paths is kept while the run goes on.
  const Path staging = staging_dir(install_dir);
  if (with_volume_ && !sync_volume(install_dir).ok()) {
    for (const ManifestFile* file : rebuild) {
      if (flushed_alone(file->size)) continue;
      Path path = join_relative(staging, file->path);
      flushes.push_back(flushers_.submit([path] { return flush_file(path); }));
    }
  }
  Status first;
  for (std::future<Status>& flushed : flushes) {
    Status status = flushed.get();
    if (first.ok() && !status.ok()) first = std::move(status);
  }
  RETURN_IF_ERROR(first);
  // The staged files' names too, and the name of every folder on their way, made by this
  // run or an earlier one: the journal is about to name them.
  std::set<Path> folders;
  const Path launcher = staging.parent_path();
  for (const ManifestFile* file : rebuild) {
    for (Path folder = join_relative(staging, file->path).parent_path();
         folder.native().size() >= launcher.native().size() && folders.insert(folder).second;
         folder = folder.parent_path()) {
    }
  }
  sync_folders_from_the_top(folders);
  return {};
}

}  // namespace hd::install_detail
