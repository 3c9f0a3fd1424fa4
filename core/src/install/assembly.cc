// The end of an install run: assembly in the staging folder, the new index, and the
// swap (or only the index save when nothing changes).
#include <deque>
#include <future>
#include <optional>
#include <set>

#include "encoding/unicode.h"
#include "files/file_utils.h"
#include "files/sha256.h"
#include "install/install_layout.h"
#include "install/install_run.h"
#include "install/swap_journal.h"
#include "platform/volume_sync.h"

namespace hd::install_detail {
namespace {

Result<std::string> read_range(const Path& path, std::uint64_t offset, std::uint64_t length) {
  ASSIGN_OR_RETURN(std::unique_ptr<ReadableFile> file, file_system().open_read(path));
  std::string bytes;
  try {
    bytes.resize(static_cast<std::size_t>(length));
  } catch (const std::exception&) {
    return Error("out of memory");
  }
  std::size_t have = 0;
  while (have < bytes.size()) {
    ASSIGN_OR_RETURN(std::size_t got, file->read_at(offset + have, bytes.data() + have,
                                                    bytes.size() - have));
    if (got == 0) return Error("short read");
    have += got;
  }
  return bytes;
}

// A cached chunk longer than its declared size is wrong anyway, so no more is read.
Result<std::string> read_origin(const ChunkOrigin& origin, std::uint64_t chunk_size) {
  if (const CacheFile* cache = std::get_if<CacheFile>(&origin))
    return read_file(cache->path, chunk_size);
  const FileRange& range = std::get<FileRange>(origin);
  if (range.length != chunk_size) return Error("the recorded range is not the part's size");
  return read_range(range.path, range.offset, range.length);
}

// The bytes when they are the chunk, else none.
std::optional<std::string> checked(Result<std::string> bytes, const ChunkRef& chunk) {
  if (!bytes.ok() || bytes->size() != chunk.size || sha256_hex(*bytes) != chunk.key) return {};
  return std::move(bytes).value();
}

// Finishes one staged file: every chunk the download stage did not write is taken from
// where it already lies in the staged file, or from its origin (checked), or fetched,
// and written at its offset; then the whole file is checked against its digest.
Status assemble_file(InstallRun& run, StagedFile& staged) {
  const ManifestFile& file = *staged.file;
  RETURN_IF_ERROR(create_staged(staged));
  // A file of one chunk holds exactly that chunk's checked bytes, whose digest is its
  // key; only longer files are hashed again as a whole.
  const bool hash_whole = file.chunks.size() > 1;
  Sha256 hash;
  std::uint64_t offset = 0;
  for (const ChunkRef& chunk : file.chunks) {
    auto found = run.origins.find(chunk.key);
    const ChunkOrigin* origin = found != run.origins.end() ? &found->second : nullptr;
    const InPlace* in_place = origin != nullptr ? std::get_if<InPlace>(origin) : nullptr;
    std::optional<std::string> bytes;
    bool written = false;
    if (in_place != nullptr && in_place->size == chunk.size) {
      written = true;
      if (hash_whole) {
        // Read back for the file's digest; a failure leaves the file to fail its check.
        Result<std::string> back = read_range(staged.path, offset, chunk.size);
        if (back.ok()) bytes = std::move(back).value();
      }
    } else {
      if (staged.leftover) {
        bytes = checked(read_range(staged.path, offset, chunk.size), chunk);
        written = bytes.has_value();
      }
      const FileRange* range = origin != nullptr ? std::get_if<FileRange>(origin) : nullptr;
      bool same_place = range != nullptr && range->path == staged.path && range->offset == offset;
      if (!bytes && origin != nullptr && in_place == nullptr && !same_place) {
        bytes = checked(read_origin(*origin, chunk.size), chunk);
      }
      if (!bytes) {
        if (origin != nullptr) {
          if (const CacheFile* cache = std::get_if<CacheFile>(origin)) (void)file_system().remove(cache->path);
        }
        ASSIGN_OR_RETURN(std::string fetched, fetch_chunk(*run.source, chunk.key, chunk.size));
        run.downloaded += chunk.size;
        bytes = std::move(fetched);
      }
    }
    if (!written) RETURN_IF_ERROR(write_staged(staged, offset, *bytes));
    if (hash_whole && bytes) hash.update(*bytes);
    offset += chunk.size;
  }
  std::string digest = hash_whole ? digest_hex(hash.finish())
                       : file.chunks.empty() ? sha256_hex("")
                                             : file.chunks.front().key;
  if (digest != file.sha256) return corrupt(escape_control_characters(file.path));
  flush_later(run, staged.path, file.size);
  return {};
}

}  // namespace

Status create_staged(StagedFile& staged) {
  std::lock_guard lock(staged.mutex);
  if (staged.created) return {};
  RETURN_IF_ERROR(file_system().create_directories(staged.path.parent_path()));
  ASSIGN_OR_RETURN(std::unique_ptr<WritableFile> out, file_system().open_update(staged.path));
  RETURN_IF_ERROR(out->set_size(staged.file->size));
  RETURN_IF_ERROR(out->close());
  staged.created = true;
  return {};
}

Status write_staged(StagedFile& staged, std::uint64_t offset, std::string_view bytes) {
  RETURN_IF_ERROR(create_staged(staged));
  ASSIGN_OR_RETURN(std::unique_ptr<WritableFile> out, file_system().open_update(staged.path));
  RETURN_IF_ERROR(out->write_at(offset, bytes));
  // The disk starts on it now, while the rest downloads; the flush before the journal
  // then finds little left to wait for.
  out->start_writeback();
  return out->close();
}

namespace {

constexpr std::uint64_t kFlushAlone = 1 << 20;
// Past this many small files one flush of the whole volume is much faster than a flush
// of each (measured: about twice as fast for 20,000 files of 4 KiB).
constexpr std::size_t kFlushVolumeOver = 256;

Status flush_file(const Path& path) {
  ASSIGN_OR_RETURN(std::unique_ptr<WritableFile> file, file_system().open_update(path));
  RETURN_IF_ERROR(file->sync());
  return file->close();
}

}  // namespace

void flush_later(InstallRun& run, const Path& path, std::uint64_t size) {
  // Small files are flushed together by `finish_flushes`.
  if (size < kFlushAlone) return;
  std::lock_guard lock(run.flush_mutex);
  run.flushes.push_back(run.flushers.submit([path] { return flush_file(path); }));
}

Status finish_flushes(InstallRun& run) {
  std::vector<std::future<Status>> flushes;
  {
    std::lock_guard lock(run.flush_mutex);
    flushes.swap(run.flushes);
  }
  // Every rebuilt file is staged by now; the small ones are known from the list, so no
  // list of their paths is kept while the run goes on.
  const Path staging = staging_dir(run.install_dir);
  std::size_t small_files = 0;
  for (const ManifestFile* file : run.rebuild) small_files += file->size < kFlushAlone ? 1 : 0;
  bool volume_flushed = small_files > kFlushVolumeOver && sync_volume(run.install_dir).ok();
  if (!volume_flushed) {
    for (const ManifestFile* file : run.rebuild) {
      if (file->size >= kFlushAlone) continue;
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
  // The staged files' names too: the journal is about to name them.
  std::set<Path> folders;
  for (const ManifestFile* file : run.rebuild) {
    folders.insert(join_relative(staging, file->path).parent_path());
  }
  for (const Path& folder : folders) (void)file_system().sync_directory(folder);
  return {};
}

Status assemble_files(InstallRun& run) {
  // Files are assembled on the workers, a few at a time; the control checks and the
  // reports still follow manifest order, and the first failure in that order ends the run.
  std::vector<std::unique_ptr<StagedFile>>& files = run.staged;
  const std::size_t in_flight = run.workers.size();
  std::deque<std::future<Status>> running;
  std::size_t next = 0;
  std::uint64_t assembled = 0;
  Status failure;
  auto drain = [&] {
    for (auto& pending : running) pending.wait();
  };
  for (std::size_t f = 0; f < files.size(); ++f) {
    while (next < files.size() && running.size() < in_flight) {
      Status control = control_check(*run.control);
      if (!control.ok()) {
        failure = std::move(control);
        break;
      }
      StagedFile* staged = files[next++].get();
      running.push_back(run.workers.submit([&run, staged] { return assemble_file(run, *staged); }));
    }
    if (running.empty()) break;
    Status written = running.front().get();
    running.pop_front();
    if (!written.ok()) {
      drain();
      return written;
    }
    assembled += files[f]->file->size;
    run.report("assembling", assembled, 0, 0, run.downloaded.load());
  }
  drain();
  return failure;
}

Result<InstallIndex> make_new_index(InstallRun& run) {
  run.report("finishing", run.total_bytes, run.manifest.files.size(), 0, run.downloaded.load());
  InstallIndex index;
  index.build = run.manifest.build;
  // The index's manifest is the run's: written from it by `swap_in`, never copied.
  Path staging = staging_dir(run.install_dir);
  for (const ManifestFile& file : run.manifest.files) {
    // A later entry naming the same file is the one recorded.
    if (run.shadowed[run.index_of(file)]) continue;
    Result<FileInfo> info = file_system().stat(join_relative(staging, file.path), FollowLinks::Yes);
    if (!info.ok()) info = file_system().stat(join_relative(run.install_dir, file.path), FollowLinks::Yes);
    if (!info.ok()) return std::move(info).error();
    index.files[file.path] = IndexedFile{info->size_bytes, indexed_mtime(*info), file.sha256};
  }
  return index;
}

Status swap_in(InstallRun& run, InstallIndex new_index) {
  if (!run.rebuild.empty() || !run.removal.empty()) {
    Path previous = previous_dir(run.install_dir);
    if (file_system().stat(previous, FollowLinks::No).ok()) {
      RETURN_IF_ERROR(file_system().remove_all(previous));
    }
    Journal journal;
    journal.build = run.manifest.build;
    for (const ManifestFile* file : run.rebuild) journal.replace.push_back(file->path);
    journal.remove = run.removal;
    journal.index = std::move(new_index);
    // No journal may name a staged file before its data is on the disk.
    RETURN_IF_ERROR(finish_flushes(run));
    RETURN_IF_ERROR(save_swap_journal(run.install_dir, journal, &run.manifest));
    RETURN_IF_ERROR(commit_swap(run.install_dir, journal, &run.manifest));
  } else {
    RETURN_IF_ERROR(save_install_index(run.install_dir, new_index, &run.manifest));
  }
  (void)file_system().remove_all(chunks_dir(run.install_dir));
  return {};
}

}  // namespace hd::install_detail
