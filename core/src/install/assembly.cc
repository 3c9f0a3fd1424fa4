// The end of an install run: assembly in the staging folder, the new index, and the
// swap (or only the index save when nothing changes).
#include <algorithm>
#include <deque>
#include <future>
#include <optional>

#include "encoding/unicode.h"
#include "files/file_utils.h"
#include "files/sha256.h"
#include "install/install_layout.h"
#include "install/install_run.h"

namespace hd::install_detail {
namespace {

// Small files go to the workers many at a time: handing a file to a worker costs more
// than assembling a small one whose chunks the download stage wrote.
constexpr std::size_t kBatchFiles = 64;
constexpr std::uint64_t kBatchBytes = 1 << 20;

Result<std::string> read_from(ReadableFile& file, std::uint64_t offset, std::uint64_t length) {
  std::string bytes;
  try {
    bytes.resize(static_cast<std::size_t>(length));
  } catch (const std::exception&) {
    return Error("out of memory");
  }
  std::size_t have = 0;
  while (have < bytes.size()) {
    ASSIGN_OR_RETURN(std::size_t got,
                     file.read_at(offset + have, bytes.data() + have, bytes.size() - have));
    if (got == 0) return Error("short read");
    have += got;
  }
  return bytes;
}

Result<std::string> read_range(const Path& path, std::uint64_t offset, std::uint64_t length) {
  ASSIGN_OR_RETURN(std::unique_ptr<ReadableFile> file, file_system().open_read(path));
  return read_from(*file, offset, length);
}

// A chunk file longer than its declared size is wrong anyway, so no more is read.
Result<std::string> read_origin(const ChunkOrigin& origin, std::uint64_t chunk_size) {
  if (const OldChunkFile* old = std::get_if<OldChunkFile>(&origin))
    return read_file(old->path, chunk_size);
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
// and written at its offset; then the whole file is checked against its digest. The
// bytes the download stage already fed to the file's hash in order are not read again.
Status assemble_file(InstallRun& run, StagedFile& staged) {
  const ManifestFile& file = *staged.file;
  RETURN_IF_ERROR(create_staged(run, staged));
  // A file of one chunk holds exactly that chunk's checked bytes, whose digest is its
  // key; only longer files are hashed again as a whole.
  const bool hash_whole = file.chunks.size() > 1;
  // The download stage is over: no other thread touches the file's hash now.
  if (hash_whole && !staged.whole) staged.whole = std::make_unique<StagedFile::WholeHash>();
  const std::uint64_t hashed = hash_whole ? staged.whole->hashed : 0;
  // What must be read back of the staged file is read through one open.
  const Path path = staged_path(run, staged);
  std::unique_ptr<ReadableFile> reader;
  auto read_back = [&](std::uint64_t at, std::uint64_t length) -> Result<std::string> {
    if (!reader) {
      ASSIGN_OR_RETURN(reader, file_system().open_read(path));
    }
    return read_from(*reader, at, length);
  };
  std::uint64_t offset = 0;
  for (const ChunkRef& chunk : file.chunks) {
    if (offset + chunk.size <= hashed) {
      // Written by the download stage and already in the hash.
      offset += chunk.size;
      continue;
    }
    auto found = run.origins.find(chunk.key);
    const ChunkOrigin* origin = found != run.origins.end() ? &found->second : nullptr;
    const InPlace* in_place = origin != nullptr ? std::get_if<InPlace>(origin) : nullptr;
    std::optional<std::string> bytes;
    bool written = false;
    if (in_place != nullptr && in_place->size == chunk.size) {
      written = true;
      if (hash_whole) {
        // Read back for the file's digest; a failure leaves the file to fail its check.
        Result<std::string> back = read_back(offset, chunk.size);
        if (back.ok()) bytes = std::move(back).value();
      }
    } else {
      if (staged.leftover) {
        bytes = checked(read_back(offset, chunk.size), chunk);
        written = bytes.has_value();
      }
      const FileRange* range = origin != nullptr ? std::get_if<FileRange>(origin) : nullptr;
      bool same_place = range != nullptr && range->path == path && range->offset == offset;
      if (!bytes && origin != nullptr && in_place == nullptr && !same_place) {
        bytes = checked(read_origin(*origin, chunk.size), chunk);
      }
      if (!bytes) {
        if (origin != nullptr) {
          if (const OldChunkFile* old = std::get_if<OldChunkFile>(origin))
            (void)file_system().remove(old->path);
        }
        // A fetch here is a download like those of the download stage: it waits out a
        // pause, and a stop ends it.
        RETURN_IF_ERROR(control_check(*run.control));
        ASSIGN_OR_RETURN(std::string fetched, fetch_chunk(*run.source, chunk.key, chunk.size));
        run.downloaded += chunk.size;
        bytes = std::move(fetched);
      }
    }
    if (!written) RETURN_IF_ERROR(write_staged(run, staged, offset, *bytes));
    if (hash_whole && bytes) staged.whole->hash.update(*bytes);
    offset += chunk.size;
  }
  std::string digest = hash_whole            ? digest_hex(staged.whole->hash.finish())
                       : file.chunks.empty() ? sha256_hex("")
                                             : file.chunks.front().key;
  if (digest != file.sha256) return corrupt(escape_control_characters(file.path));
  finish_staged(run, staged);
  return {};
}

}  // namespace

Status assemble_files(InstallRun& run) {
  // Files are assembled on the workers, a few batches at a time; the control checks and
  // the reports still follow manifest order, and the first failure in that order ends
  // the run.
  std::vector<std::unique_ptr<StagedFile>>& files = run.staged;
  const std::size_t in_flight = run.workers.size();
  struct Batch {
    std::uint64_t bytes;
    std::future<Status> done;
  };
  std::deque<Batch> running;
  std::size_t next = 0;
  std::uint64_t assembled = 0;
  Status failure;
  auto drain = [&] {
    for (Batch& pending : running) pending.done.wait();
  };
  while (true) {
    while (next < files.size() && running.size() < in_flight) {
      Status control = control_check(*run.control);
      if (!control.ok()) {
        failure = std::move(control);
        break;
      }
      const std::size_t from = next;
      std::uint64_t bytes = files[next++]->file->size;
      while (next < files.size() && next - from < kBatchFiles &&
             bytes + files[next]->file->size <= kBatchBytes) {
        bytes += files[next++]->file->size;
      }
      running.push_back({bytes, run.workers.submit([&run, &files, from, to = next]() -> Status {
                           for (std::size_t f = from; f < to; ++f) {
                             RETURN_IF_ERROR(assemble_file(run, *files[f]));
                           }
                           return {};
                         })});
    }
    if (running.empty()) break;
    Status written = running.front().done.get();
    assembled += running.front().bytes;
    running.pop_front();
    if (!written.ok()) {
      drain();
      return written;
    }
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
  const std::vector<ManifestFile>& files = run.manifest.files;
  std::vector<Result<FileInfo>> infos(files.size(), Error(""));
  // The files are looked at in slices side by side: a build of many small files has as
  // many looks.
  constexpr std::size_t kSlice = 2048;
  std::vector<std::future<void>> looked;
  for (std::size_t from = 0; from < files.size(); from += kSlice) {
    looked.push_back(run.workers.submit([&, from] {
      for (std::size_t i = from; i < std::min(files.size(), from + kSlice); ++i) {
        // A later entry naming the same file is the one recorded.
        if (run.shadowed[i]) continue;
        infos[i] = file_system().stat(join_relative(staging, files[i].path), FollowLinks::Yes);
        if (!infos[i].ok()) {
          infos[i] =
              file_system().stat(join_relative(run.install_dir, files[i].path), FollowLinks::Yes);
        }
      }
    }));
  }
  for (std::future<void>& slice : looked) slice.get();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (run.shadowed[i]) continue;
    if (!infos[i].ok()) return std::move(infos[i]).error();
    index.files.emplace_hint(
        index.files.end(), files[i].path,
        IndexedFile{infos[i]->size_bytes, indexed_mtime(*infos[i]), files[i].sha256});
  }
  return index;
}

}  // namespace hd::install_detail
