// The working records of one `run_install`, shared by its steps. Internal to the install
// engine.
//
// What a run keeps in the install folder's `.launcher`: install.json (the index) and the
// stamp install-build.json beside it, swap-journal.json while a swap is under way,
// staging/ (the new build's files at their manifest paths) and previous/ (what the last
// swap replaced). A chunks/ folder an earlier version kept is read and then removed.
//
// Threads: the steps run one after another on the run's thread, which alone changes the
// records below, with these exceptions. The worker threads (`workers`, the flushers of
// `flushes`) read the records a step set up before it handed them work (`manifest`,
// `origins`, `downloads`, `staged`'s paths and download counts), and change only: a
// `StagedFile`'s own state, under its `mutex` (its hash only by the thread that set its
// `hashing`); `folders_made`, under `folders_mutex`; `flushes`, as its contract says;
// `downloaded`, `held_bytes` and `open_staged`, atomics. `control` (written by the
// caller at any time) and `source` are safe from any thread. `progress` is called from
// the run's thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "files/sha256.h"
#include "install/download_source.h"
#include "install/install_index.h"
#include "install/install_progress.h"
#include "install/manifest.h"
#include "install/staged_flushes.h"
#include "util/worker_pool.h"

namespace hd::install_detail {

// Where a chunk's plain bytes can be read locally; only a hint, checked when read.
// A chunk file an earlier version left in `.launcher/chunks`.
struct OldChunkFile {
  Path path;
};
struct FileRange {
  Path path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
// Already written, checked, into every staged place of this size that uses it (the
// download stage).
struct InPlace {
  std::uint64_t size = 0;
};
using ChunkOrigin = std::variant<OldChunkFile, FileRange, InPlace>;

// A file rebuilt from chunks in the staging folder. Chunks are written at their offsets
// as they arrive, by several threads at once, through one open of the file made on first
// use. Where they arrive in order, their bytes also feed the file's whole-file hash, so
// that only the rest has to be read back.
struct StagedFile {
  const ManifestFile* file = nullptr;
  // The file was there before this run: ranges of it may already hold their chunks.
  bool leftover = false;
  // Set by the download list: how many places of the file the download stage writes, and
  // how many bytes from its start they cover without a gap.
  std::uint32_t download_places = 0;
  std::uint64_t download_prefix = 0;

  std::mutex mutex;  // guards everything below
  bool created = false;
  std::shared_ptr<OpenStaged> open;  // from creation until the last write
  std::uint32_t places_written = 0;
  bool finished = false;  // handed to the run's flushes
  // The whole-file hash of the first `hashed` bytes, fed in order by whichever thread
  // holds `hashing`; chunks that arrive ahead of `hashed` wait in `held`. Only a file of
  // more than one chunk has one: a file of one chunk is checked by its chunk's key, and a
  // build of many small files keeps no hash state for each.
  struct WholeHash {
    Sha256 hash;
    std::uint64_t hashed = 0;
    bool hashing = false;
    bool given_up = false;
    std::map<std::uint64_t, std::shared_ptr<const std::string>> held;
  };
  std::unique_ptr<WholeHash> whole;
};

// Where a downloaded chunk goes: an offset in one of `InstallRun::staged`.
struct Place {
  std::uint32_t staged = 0;
  std::uint64_t offset = 0;
};

struct Download {
  const ChunkRef* chunk = nullptr;  // the manifest's
  std::vector<Place> places;
};

// Whether the folder of a file below `root` is there, each folder looked at once: a file
// in a folder that is not there (or is no folder) is not there either, and need not be
// looked at. The install folder itself holds nothing when the launcher's folder is all it
// has. Only for a folder that does not change while it is asked.
class FolderPresence {
 public:
  explicit FolderPresence(Path root) : root_(std::move(root)) {}
  // False when `relative` (a manifest path) surely names nothing; true when it may.
  bool may_hold(std::string_view relative);

 private:
  bool folder_there(const std::string& folder);
  Path root_;
  std::unordered_map<std::string, bool> known_;
};

struct InstallRun {
  Path install_dir;
  std::shared_ptr<DownloadSource> source;
  ProgressCallback progress;
  const Manifest& manifest;
  std::shared_ptr<InstallControl> control;
  bool verify = false;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  WorkerPool workers;

  // Flushes of finished staged files run beside the assembly, on threads of their own.
  StagedFlushes flushes;

  std::uint64_t total_bytes = 0;
  // Per manifest file: a later entry names the same file, so this one is passed over
  // (the later one wins, as if the entries were built one at a time).
  std::vector<char> shadowed;
  // Per manifest file: its staged copy was left by an earlier run.
  std::vector<char> leftover;
  InstallIndex old_index;
  // Something stands at `.launcher/chunks`, left by an earlier version: removed once the
  // run succeeds.
  bool old_chunk_folder = false;
  // The install folder's own folders, for the steps that look at its files.
  FolderPresence installed_folders{install_dir};
  std::unordered_set<std::string_view> good;  // manifest paths, views of its strings
  std::vector<const ManifestFile*> rebuild;
  std::vector<std::string> removal;
  // Chunk keys are views of the manifest's own strings (found through `needed`), which
  // outlive the run: a build of many files keeps no second copy of its keys.
  std::unordered_set<std::string_view> needed;
  std::unordered_map<std::string_view, ChunkOrigin> origins;
  std::set<std::string> patched;
  std::vector<Download> downloads;
  std::vector<std::unique_ptr<StagedFile>> staged;
  // Staging folders made by this run, so that each is made once.
  std::mutex folders_mutex;
  std::unordered_set<std::string> folders_made;
  // Bytes of chunks held for a whole-file hash, over all staged files. Chunks that arrive
  // ahead of their file's hash are held up to `kMaxHeldBytes` in all; past it, the rest
  // of such a file is read back for its hash instead.
  static constexpr std::uint64_t kMaxHeldBytes = 32 << 20;
  std::atomic<std::uint64_t> held_bytes{0};
  std::atomic<std::size_t> open_staged{0};
  std::atomic<std::uint64_t> downloaded{0};
  std::uint64_t reused = 0;

  InstallRun(const Path& dir, std::shared_ptr<DownloadSource> src, ProgressCallback callback,
             const Manifest& m, std::shared_ptr<InstallControl> c, bool verify_files)
      : install_dir(dir),
        source(std::move(src)),
        progress(std::move(callback)),
        manifest(m),
        control(std::move(c)),
        verify(verify_files) {}

  void report(const std::string& phase, std::uint64_t done_bytes, std::uint64_t files_done,
              std::uint64_t bytes_per_second, std::uint64_t downloaded_bytes) const;
  bool is_patched(const ManifestFile& file) const { return patched.count(file.path) != 0; }
  std::size_t index_of(const ManifestFile& file) const {
    return static_cast<std::size_t>(&file - manifest.files.data());
  }
};

// Where the staged file lies: made when needed, so that a build of many files keeps no
// path for each.
Path staged_path(const InstallRun& run, const StagedFile& staged);

// Makes the staged file (its folder, its length) and opens it, once; later calls return
// at once.
Status create_staged(InstallRun& run, StagedFile& staged);
// Writes `bytes` at `offset` of the staged file, making it first when needed.
Status write_staged(InstallRun& run, StagedFile& staged, std::uint64_t offset,
                    std::string_view bytes);
// The download stage's store of one chunk at one of its places: written, fed to the
// whole-file hash when it is next in order, and the file handed to `run.flushes` and
// closed once the stage has written all of it.
Status store_downloaded(InstallRun& run, StagedFile& staged, std::uint64_t offset,
                        const std::shared_ptr<const std::string>& bytes);
// The staged file is finished: handed to `run.flushes` (once) and closed.
void finish_staged(InstallRun& run, StagedFile& staged);

// The steps of the run, in the order `run_install` calls them.
Status start_run(InstallRun& run);
Status check_files(InstallRun& run);
void make_change_lists(InstallRun& run);
void tidy_staging(InstallRun& run);
Status plan_reuse(InstallRun& run);
Status apply_patches(InstallRun& run);
void make_download_list(InstallRun& run);
Status download_chunks(InstallRun& run);
Status assemble_files(InstallRun& run);
// Lets go of what only the download and the assembly need (the download list, the staged
// files, the origins), before the new index and the journal take their memory.
void drop_assembly_records(InstallRun& run);
Result<InstallIndex> make_new_index(InstallRun& run);
// Flushes the staged files (`run.flushes.finish`) before the journal names them, then swaps.
// Staged files the swap passes over (another program made them links, or gave them a
// second name) are fetched anew and swapped; the index is written only once every file
// is in place, else the run fails with `staged_file_changed` and install.json stays.
Status swap_in(InstallRun& run, InstallIndex new_index);

// Stages each of `paths` (paths of `run.rebuild`) anew from downloaded chunks, in place of
// whatever stands there (removed as itself), flushed, and records it in `index`.
Status stage_again(InstallRun& run, const std::vector<std::string>& paths, InstallIndex& index);
// "Another program changed the new copy of {path} while it was being installed, so the
// install stopped before finishing. Try again."
Error staged_file_changed(std::string_view path);

}  // namespace hd::install_detail
