// Steps 8 to 10 of an install run: assembly in the staging folder, the new index, and
// the swap (or only the index save when nothing changes).
#include <deque>
#include <future>

#include "encoding/unicode.h"
#include "files/file_utils.h"
#include "files/sha256.h"
#include "install/install_layout.h"
#include "install/install_run.h"
#include "install/swap_journal.h"

namespace hd::install_detail {
namespace {

constexpr std::size_t kWriteBuffer = 1 << 20;

// A cached chunk longer than its declared size is wrong anyway, so no more is read.
Result<std::string> read_origin(const ChunkOrigin& origin, std::uint64_t chunk_size) {
  if (const CacheFile* cache = std::get_if<CacheFile>(&origin))
    return read_file(cache->path, chunk_size);
  const FileRange& range = std::get<FileRange>(origin);
  ASSIGN_OR_RETURN(std::unique_ptr<ReadableFile> file, file_system().open_read(range.path));
  std::string bytes;
  try {
    bytes.resize(static_cast<std::size_t>(range.length));
  } catch (const std::exception&) {
    return Error("out of memory");
  }
  std::size_t have = 0;
  while (have < bytes.size()) {
    ASSIGN_OR_RETURN(std::size_t got, file->read_at(range.offset + have, bytes.data() + have,
                                                    bytes.size() - have));
    if (got == 0) return Error("short read");
    have += got;
  }
  return bytes;
}

// A chunk's candidate bytes from its origin, or none when they are missing or wrong.
struct Candidate {
  std::optional<std::string> bytes;
};

Candidate check_origin(std::optional<ChunkOrigin> origin, ChunkRef chunk) {
  if (!origin) return {};
  Result<std::string> bytes = read_origin(*origin, chunk.size);
  if (!bytes.ok() || bytes->size() != chunk.size || sha256_hex(*bytes) != chunk.key) return {};
  return {std::move(bytes).value()};
}

class BufferedWriter {
 public:
  explicit BufferedWriter(std::unique_ptr<WritableFile> file) : file_(std::move(file)) {
    buffer_.reserve(kWriteBuffer);
  }
  Status write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > kWriteBuffer) RETURN_IF_ERROR(flush());
    if (bytes.size() >= kWriteBuffer) return file_->append(bytes);
    buffer_.append(bytes);
    return {};
  }
  Status flush() {
    if (buffer_.empty()) return {};
    Status status = file_->append(buffer_);
    buffer_.clear();
    return status;
  }
  Status close() {
    RETURN_IF_ERROR(flush());
    return file_->close();
  }

 private:
  std::unique_ptr<WritableFile> file_;
  std::string buffer_;
};

}  // namespace

namespace {

// Builds one staged file from its chunks: each chunk read from its origin and checked,
// fetched when the origin does not hold it, written through the buffer and hashed.
Status assemble_file(InstallRun& run, const ManifestFile& file, const Path& staged) {
  RETURN_IF_ERROR(file_system().create_directories(staged.parent_path()));
  ASSIGN_OR_RETURN(std::unique_ptr<WritableFile> out, file_system().open_write(staged));
  BufferedWriter writer(std::move(out));
  Sha256 hash;
  for (const ChunkRef& chunk : file.chunks) {
    auto found = run.origins.find(chunk.key);
    std::optional<ChunkOrigin> origin;
    if (found != run.origins.end()) origin = found->second;
    Candidate candidate = check_origin(origin, chunk);
    if (!candidate.bytes) {
      if (origin) {
        if (const CacheFile* cache = std::get_if<CacheFile>(&*origin)) (void)file_system().remove(cache->path);
      }
      ASSIGN_OR_RETURN(std::string fetched, fetch_chunk(*run.source, chunk.key, chunk.size));
      run.downloaded += chunk.size;
      candidate.bytes = std::move(fetched);
    }
    hash.update(*candidate.bytes);
    RETURN_IF_ERROR(writer.write(*candidate.bytes));
  }
  RETURN_IF_ERROR(writer.close());
  if (digest_hex(hash.finish()) != file.sha256) {
    return corrupt(escape_control_characters(file.path));
  }
  return {};
}

}  // namespace

Status assemble_files(InstallRun& run) {
  Path staging = staging_dir(run.install_dir);
  std::vector<const ManifestFile*> files;
  for (const ManifestFile* file : run.rebuild) {
    if (!run.is_patched(*file)) files.push_back(file);
  }
  // Files are assembled on the workers, a few at a time; the control checks and the
  // reports still follow manifest order, and the first failure in that order ends the run.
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
      Status checked = control_check(*run.control);
      if (!checked.ok()) {
        failure = std::move(checked);
        break;
      }
      const ManifestFile* file = files[next++];
      Path staged = join_relative(staging, file->path);
      running.push_back(run.workers.submit([&run, file, staged] { return assemble_file(run, *file, staged); }));
    }
    if (running.empty()) break;
    Status written = running.front().get();
    running.pop_front();
    if (!written.ok()) {
      drain();
      return written;
    }
    assembled += files[f]->size;
    run.report("assembling", assembled, 0, 0, run.downloaded.load());
  }
  drain();
  return failure;
}

Result<InstallIndex> make_new_index(InstallRun& run) {
  run.report("finishing", run.total_bytes, run.manifest.files.size(), 0, run.downloaded.load());
  InstallIndex index;
  index.build = run.manifest.build;
  index.manifest = run.manifest;
  Path staging = staging_dir(run.install_dir);
  for (const ManifestFile& file : run.manifest.files) {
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
    RETURN_IF_ERROR(save_swap_journal(run.install_dir, journal));
    RETURN_IF_ERROR(commit_swap(run.install_dir, journal));
  } else {
    RETURN_IF_ERROR(save_install_index(run.install_dir, new_index));
  }
  (void)file_system().remove_all(chunks_dir(run.install_dir));
  return {};
}

}  // namespace hd::install_detail
