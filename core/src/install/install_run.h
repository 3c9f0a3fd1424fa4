// The working records of one `run_install`, shared by its steps. Internal to the install
// engine.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "install/download_source.h"
#include "install/install_index.h"
#include "install/install_progress.h"
#include "install/manifest.h"
#include "util/worker_pool.h"

namespace hd::install_detail {

// Where a chunk's plain bytes can be read locally; only a hint, checked when read.
struct CacheFile {
  Path path;
};
struct FileRange {
  Path path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
using ChunkOrigin = std::variant<CacheFile, FileRange>;

struct InstallRun {
  Path install_dir;
  std::shared_ptr<DownloadSource> source;
  ProgressCallback progress;
  const Manifest& manifest;
  std::shared_ptr<InstallControl> control;
  bool verify = false;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  WorkerPool workers;

  std::uint64_t total_bytes = 0;
  InstallIndex old_index;
  std::set<std::string> good;
  std::vector<const ManifestFile*> rebuild;
  std::vector<std::string> removal;
  std::unordered_set<std::string> needed;
  std::unordered_map<std::string, ChunkOrigin> origins;
  std::set<std::string> patched;
  std::atomic<std::uint64_t> downloaded{0};
  std::uint64_t reused = 0;

  InstallRun(const Path& dir, std::shared_ptr<DownloadSource> src, ProgressCallback callback,
             const Manifest& m, std::shared_ptr<InstallControl> c, bool verify_files)
      : install_dir(dir), source(std::move(src)), progress(std::move(callback)), manifest(m),
        control(std::move(c)), verify(verify_files) {}

  void report(const std::string& phase, std::uint64_t done_bytes, std::uint64_t files_done,
              std::uint64_t bytes_per_second, std::uint64_t downloaded_bytes) const;
  bool is_patched(const ManifestFile& file) const { return patched.count(file.path) != 0; }
};

// Cancelled ends the run; paused waits in 200 ms steps.
Status control_check(const InstallControl& control);

// Steps of the run, in order.
Status start_run(InstallRun& run);
Status check_files(InstallRun& run);
void make_change_lists(InstallRun& run);
Status plan_reuse(InstallRun& run);
Status apply_patches(InstallRun& run);
void make_download_list(InstallRun& run, std::vector<ChunkRef>& downloads);
Status download_chunks(InstallRun& run, const std::vector<ChunkRef>& downloads);
Status assemble_files(InstallRun& run);
Result<InstallIndex> make_new_index(InstallRun& run);
Status swap_in(InstallRun& run, InstallIndex new_index);

}  // namespace hd::install_detail
