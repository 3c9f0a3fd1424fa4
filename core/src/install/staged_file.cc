// Staged files of an install run: made once (each folder once), written through one open,
// their whole-file hash fed in order from the bytes in memory, and flushed before the
// journal names them.
#include <set>

#include "files/file_utils.h"
#include "install/install_layout.h"
#include "install/install_run.h"
#include "platform/volume_sync.h"

namespace hd::install_detail {
namespace {

constexpr std::uint64_t kFlushAlone = 1 << 20;
// Past this many small files one flush of the whole volume is much faster than a flush
// of each (measured: about twice as fast for 20,000 files of 4 KiB).
constexpr std::size_t kFlushVolumeOver = 256;
// Staged files left open between writes; past it a partly written file is closed after
// each write (and opened again for the next), so that no run runs out of descriptors.
constexpr std::size_t kOpenStaged = 512;

// Makes `folder` and the staging folders above it that this run has not made yet,
// parents first, so that no attempt fails for a missing parent.
Status make_folder(InstallRun& run, const Path& staging, const Path& folder) {
  if (run.folders_made.count(folder.native()) != 0) return {};
  if (folder != staging && folder.has_parent_path() && folder.parent_path() != folder) {
    RETURN_IF_ERROR(make_folder(run, staging, folder.parent_path()));
  }
  RETURN_IF_ERROR(file_system().create_directories(folder));
  run.folders_made.insert(folder.native());
  return {};
}

Status make_parent(InstallRun& run, const Path& path) {
  std::lock_guard lock(run.folders_mutex);
  // A path too long to make is refused before any folder is made for it.
  RETURN_IF_ERROR(check_path_length(path));
  return make_folder(run, staging_dir(run.install_dir), path.parent_path());
}

// With `staged.mutex` held.
Status open_locked(InstallRun& run, StagedFile& staged) {
  if (staged.open) return {};
  if (!staged.created) RETURN_IF_ERROR(make_parent(run, staged.path));
  auto open = std::make_shared<OpenStaged>();
  ASSIGN_OR_RETURN(open->file, file_system().open_update(staged.path));
  if (!staged.created) {
    RETURN_IF_ERROR(open->file->set_size(staged.file->size));
    staged.created = true;
  }
  staged.open = std::move(open);
  ++run.open_staged;
  return {};
}

// With `staged.mutex` held. The descriptor closes when the last flush or write-back job
// that holds it is done.
void close_locked(InstallRun& run, StagedFile& staged) {
  if (!staged.open) return;
  staged.open.reset();
  --run.open_staged;
}

// The disk starts on a large file's new data at once, on a flusher, so that no writer
// waits for the device; one such job per file at a time.
void start_writeback(InstallRun& run, const std::shared_ptr<OpenStaged>& open) {
  if (open->writeback_queued.exchange(true)) return;
  (void)run.flushers.submit([open] {
    open->writeback_queued = false;
    open->file->start_writeback();
  });
}

void flush_locked(InstallRun& run, StagedFile& staged) {
  staged.flush_queued = true;
  if ((staged.file->size >= kFlushAlone || !run.flush_volume) && staged.open) {
    std::shared_ptr<OpenStaged> open = staged.open;
    std::lock_guard lock(run.flush_mutex);
    run.flushes.push_back(run.flushers.submit([open] { return open->file->sync(); }));
  }
  // Otherwise the file is small and flushed with the volume by `finish_flushes`.
  close_locked(run, staged);
}

Status write_open(InstallRun& run, StagedFile& staged, std::uint64_t offset,
                  std::string_view bytes) {
  std::shared_ptr<OpenStaged> open;
  {
    std::lock_guard lock(staged.mutex);
    RETURN_IF_ERROR(open_locked(run, staged));
    open = staged.open;
  }
  // Writes of different ranges run side by side; the open is kept alive by `open`.
  RETURN_IF_ERROR(open->file->write_at(offset, bytes));
  if (staged.file->size >= kFlushAlone) start_writeback(run, open);
  return {};
}

// Feeds the hash from `hashed` on with every held chunk that is next in order. Only one
// thread at a time does so; the others leave their chunk in `held`.
void feed_hash(InstallRun& run, StagedFile& staged, std::uint64_t offset,
               const std::shared_ptr<const std::string>& bytes) {
  std::unique_lock lock(staged.mutex);
  if (staged.hash_given_up || offset < staged.hashed) return;
  if (offset != staged.hashed) {
    // Only a gap the download stage itself fills is worth waiting for.
    if (offset >= staged.download_prefix) return;
    if (run.held_bytes.load() + bytes->size() > InstallRun::kMaxHeldBytes) {
      staged.hash_given_up = true;
      for (auto& [at, held] : staged.held) run.held_bytes -= held->size();
      staged.held.clear();
      return;
    }
    run.held_bytes += bytes->size();
    staged.held.emplace(offset, bytes);
    return;
  }
  run.held_bytes += bytes->size();
  staged.held.emplace(offset, bytes);
  if (staged.hashing) return;
  staged.hashing = true;
  for (auto next = staged.held.find(staged.hashed); next != staged.held.end();
       next = staged.held.find(staged.hashed)) {
    std::shared_ptr<const std::string> chunk = std::move(next->second);
    staged.held.erase(next);
    lock.unlock();
    staged.hash.update(*chunk);
    lock.lock();
    staged.hashed += chunk->size();
    run.held_bytes -= chunk->size();
  }
  staged.hashing = false;
}

Status flush_file(const Path& path) {
  ASSIGN_OR_RETURN(std::unique_ptr<WritableFile> file, file_system().open_update(path));
  RETURN_IF_ERROR(file->sync());
  return file->close();
}

}  // namespace

Status create_staged(InstallRun& run, StagedFile& staged) {
  std::lock_guard lock(staged.mutex);
  if (staged.created) return {};
  return open_locked(run, staged);
}

Status write_staged(InstallRun& run, StagedFile& staged, std::uint64_t offset,
                    std::string_view bytes) {
  return write_open(run, staged, offset, bytes);
}

Status store_downloaded(InstallRun& run, StagedFile& staged, std::uint64_t offset,
                        const std::shared_ptr<const std::string>& bytes) {
  RETURN_IF_ERROR(write_open(run, staged, offset, *bytes));
  // A file of one chunk needs no whole-file hash: its chunk's key is its digest.
  if (staged.file->chunks.size() > 1) feed_hash(run, staged, offset, bytes);
  std::lock_guard lock(staged.mutex);
  ++staged.places_written;
  if (staged.places_written == staged.download_places &&
      staged.download_prefix == staged.file->size) {
    // The stage wrote the whole file: nothing more is written to it.
    flush_locked(run, staged);
  } else if (run.open_staged.load() > kOpenStaged) {
    close_locked(run, staged);
  }
  return {};
}

void plan_flushes(InstallRun& run) {
  std::size_t small_files = 0;
  for (const ManifestFile* file : run.rebuild) small_files += file->size < kFlushAlone ? 1 : 0;
  run.flush_volume = small_files > kFlushVolumeOver;
}

void flush_later(InstallRun& run, const Path& path, std::uint64_t size) {
  // Small files are flushed together by `finish_flushes`.
  if (size < kFlushAlone) return;
  std::lock_guard lock(run.flush_mutex);
  run.flushes.push_back(run.flushers.submit([path] { return flush_file(path); }));
}

void flush_later(InstallRun& run, StagedFile& staged) {
  std::lock_guard lock(staged.mutex);
  if (staged.flush_queued) return;
  if ((staged.file->size >= kFlushAlone || !run.flush_volume) && !staged.open) {
    // Closed early (too many open): flushed through a new open, not written.
    staged.flush_queued = true;
    std::lock_guard flush_lock(run.flush_mutex);
    Path path = staged.path;
    run.flushes.push_back(run.flushers.submit([path] { return flush_file(path); }));
    return;
  }
  flush_locked(run, staged);
}

Status finish_flushes(InstallRun& run) {
  std::vector<std::future<Status>> flushes;
  {
    std::lock_guard lock(run.flush_mutex);
    flushes.swap(run.flushes);
  }
  // Every rebuilt file is staged by now; the small ones are known from the list, so no
  // list of their paths is kept while the run goes on. Without the volume flush, those
  // assembled here were flushed through their own open; the patched ones are flushed here.
  const Path staging = staging_dir(run.install_dir);
  bool volume_flushed = run.flush_volume && sync_volume(run.install_dir).ok();
  if (!volume_flushed) {
    for (const ManifestFile* file : run.rebuild) {
      if (file->size >= kFlushAlone || (!run.flush_volume && !run.is_patched(*file))) continue;
      Path path = join_relative(staging, file->path);
      flushes.push_back(run.flushers.submit([path] { return flush_file(path); }));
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
  for (const ManifestFile* file : run.rebuild) {
    for (Path folder = join_relative(staging, file->path).parent_path();
         folder.native().size() >= launcher.native().size() && folders.insert(folder).second;
         folder = folder.parent_path()) {
    }
  }
  for (const Path& folder : folders) (void)file_system().sync_directory(folder);
  return {};
}

}  // namespace hd::install_detail
