// The flushes of an install run's staged files: no swap journal may name a staged file
// before its data and its name are on the disk.
//
// The rule: a staged file is flushed alone, by a flush of its own started beside the
// assembly as soon as it is finished, when it is large or the run has few small files;
// every other file is flushed with the volume, by one flush of the whole volume in
// `finish` (for many small files much faster than a flush of each). While such files are
// being written, a flush of the volume is started beside them now and then, so that the
// disk works while the rest downloads and the last flush has little left to do.
//
// Threads: `plan` and `finish` on the run's thread, before the first and after the last of
// the others; `wrote` and `finished` from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "install/manifest.h"
#include "platform/file_system.h"
#include "util/worker_pool.h"

namespace hd::install_detail {

// The open staged file, shared with the flush and write-back jobs that outlive a write.
struct OpenStaged {
  std::unique_ptr<WritableFile> file;
  std::atomic<bool> writeback_queued{false};
};

class StagedFlushes {
 public:
  // Decides, from every file the run rebuilds into `install_dir`, which are flushed alone.
  void plan(const Path& install_dir, const std::vector<const ManifestFile*>& rebuild);
  // After a write to a staged file of `size` bytes: a large file's new data is started on
  // at once, so that its flush has less to wait for.
  void wrote(std::uint64_t size, const std::shared_ptr<OpenStaged>& open);
  // The staged file at `path`, of `size` bytes, is finished: a file flushed alone is
  // flushed now, through `open` while it is still open, else through a new open; the
  // others count towards the next early flush of the volume.
  void finished(std::uint64_t size, const Path& path, std::shared_ptr<OpenStaged> open);
  // Waits for the flushes of files flushed alone, flushes the others (with the volume, or
  // one by one when the volume cannot be flushed), then the folders on the way to every
  // staged file of `rebuild`, up to the launcher's folder. The first failed file flush
  // fails it.
  Status finish(const Path& install_dir, const std::vector<const ManifestFile*>& rebuild);
  // Whether a file of `size` bytes is flushed alone, by `finished`.
  bool flushed_alone(std::uint64_t size) const;

 private:
  void queue(std::function<Status()> flush);
  void flush_volume_early(std::uint64_t size);

  // Before the flushers, so that they outlive the early flush's job.
  Path install_dir_;
  // Bytes of files flushed with the volume finished since the last early flush began,
  // and whether one is under way.
  std::atomic<std::uint64_t> unflushed_{0};
  std::atomic<bool> early_flush_running_{false};
  // Declared first but for those, so that it is the last to go: no job outlives it.
  WorkerPool flushers_{8};
  bool with_volume_ = false;
  std::mutex mutex_;  // guards `pending_`
  std::vector<std::future<Status>> pending_;
};

}  // namespace hd::install_detail
