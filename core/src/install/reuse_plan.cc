// The reuse plan ("indexing") and the patches of an install run.
#include <future>

#include "encoding/unicode.h"
#include "files/file_utils.h"
#include "files/sha256.h"
#include "install/fastcdc.h"
#include "install/folder_walk.h"
#include "install/install_layout.h"
#include "install/install_run.h"

namespace hd::install_detail {
namespace {

// Keyed by the manifest's own string for `key`, so that a key from a listing or a scan
// need not outlive this call.
void add_origin(InstallRun& run, std::string_view key, ChunkOrigin origin) {
  auto wanted = run.needed.find(key);
  if (wanted != run.needed.end()) run.origins.emplace(*wanted, std::move(origin));
}

struct FoundChunk {
  std::string key;
  std::uint64_t offset;
  std::uint64_t length;
};

// Cuts a whole file into content-defined chunks and keeps those the run needs.
Result<std::vector<FoundChunk>> scan_file(const Path& path,
                                          const std::unordered_set<std::string_view>& needed) {
  ASSIGN_OR_RETURN(std::unique_ptr<ReadableFile> file, file_system().open_read(path));
  fastcdc::Chunker chunker([&file](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
    return file->read(reinterpret_cast<char*>(buffer.data()), buffer.size());
  });
  std::vector<FoundChunk> found;
  Sha256 hash;
  while (true) {
    ASSIGN_OR_RETURN(std::optional<fastcdc::Chunk> chunk, chunker.next());
    if (!chunk) break;
    hash.update(chunk->bytes.data(), chunk->bytes.size());
    std::string key = digest_hex(hash.finish());
    if (needed.count(key) != 0)
      found.push_back({std::move(key), chunk->offset, chunk->bytes.size()});
  }
  return found;
}

// The patch rewrites the staged file, so ranges recorded in it no longer hold.
void forget_origins_in(InstallRun& run, const Path& staged) {
  std::erase_if(run.origins, [&](const auto& entry) {
    const FileRange* range = std::get_if<FileRange>(&entry.second);
    return range != nullptr && range->path == staged;
  });
}

bool all_chunks_have_origins(const InstallRun& run, const ManifestFile& file) {
  for (const ChunkRef& chunk : file.chunks) {
    if (run.origins.count(chunk.key) == 0) return false;
  }
  return true;
}

// Gives the chunks of `file`, laid out from its start, the origin of their place in it
// where they have none yet; only as many as `length` holds in full.
void take_chunks_in_place(InstallRun& run, const ManifestFile& file, const Path& path,
                          std::uint64_t length) {
  std::uint64_t offset = 0;
  for (const ChunkRef& chunk : file.chunks) {
    if (offset + chunk.size > length) break;
    if (run.origins.count(chunk.key) == 0)
      add_origin(run, chunk.key, FileRange{path, offset, chunk.size});
    offset += chunk.size;
  }
}

void collect_needed_keys(InstallRun& run) {
  for (const ManifestFile* file : run.rebuild) {
    for (const ChunkRef& chunk : file->chunks) run.needed.insert(chunk.key);
  }
}

// An earlier version kept every downloaded chunk in `.launcher/chunks`. What it left
// there is read once more, and goes when the run succeeds (`swap_in`); nothing makes it
// now. Only a real folder is read: a link there leads elsewhere.
Status take_old_chunk_folder(InstallRun& run) {
  Path chunks = chunks_dir(run.install_dir);
  Result<FileInfo> info = file_system().stat(chunks, FollowLinks::No);
  if (!info.ok()) {
    if (is_absent(info.error())) return {};
    return std::move(info).error();
  }
  run.old_chunk_folder = true;
  if (info->type != FileType::Directory) return {};
  ASSIGN_OR_RETURN(std::vector<std::string> names, file_system().list_directory(chunks));
  for (const std::string& name : names) {
    if (name.size() == 64 && is_valid_utf8(name))
      add_origin(run, name, OldChunkFile{chunks / name});
  }
  return {};
}

// Files of the installed build that still match their index entries hold their chunks
// at known offsets. Returns their canonical paths.
std::unordered_set<std::string> take_intact_installed_files(InstallRun& run) {
  std::unordered_set<std::string> intact;
  if (!run.old_index.manifest) return intact;
  for (const ManifestFile& file : run.old_index.manifest->files) {
    Path path = join_relative(run.install_dir, file.path);
    Result<FileInfo> info = file_system().stat(path, FollowLinks::Yes);
    auto entry = run.old_index.files.find(file.path);
    if (!info.ok() || entry == run.old_index.files.end() ||
        entry->second.size != info->size_bytes || entry->second.mtime != indexed_mtime(*info) ||
        entry->second.sha256 != file.sha256) {
      continue;
    }
    intact.insert(canonical_path(file.path));
    take_chunks_in_place(run, file, path, info->size_bytes);
  }
  return intact;
}

// The places of `file`'s chunks in its staged copy `path` that hold them: a staged file
// is made at its full length before its chunks arrive, so a run that ended early leaves
// ranges that were never written, and only a check of each range tells them apart.
std::vector<std::size_t> chunks_in_staged_copy(const ManifestFile& file, const Path& path) {
  std::vector<std::size_t> held;
  Result<std::unique_ptr<ReadableFile>> opened = file_system().open_read(path);
  if (!opened.ok()) return held;
  ReadableFile& reader = **opened;
  std::string bytes;
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < file.chunks.size(); ++i) {
    const ChunkRef& chunk = file.chunks[i];
    try {
      bytes.resize(static_cast<std::size_t>(chunk.size));
    } catch (const std::exception&) {
      break;
    }
    std::size_t have = 0;
    while (have < bytes.size()) {
      Result<std::size_t> got =
          reader.read_at(offset + have, bytes.data() + have, bytes.size() - have);
      if (!got.ok() || *got == 0) break;
      have += *got;
    }
    if (have < bytes.size()) break;
    if (sha256_hex(bytes) == chunk.key) held.push_back(i);
    offset += chunk.size;
  }
  return held;
}

// Staged copies an interrupted run left: the chunks they hold are where this run needs
// them, so a stopped or failed install fetches nothing it held. The rest is downloaded
// like any other missing chunk, with the download's pauses and figures.
void take_leftover_staged_files(InstallRun& run) {
  Path staging = staging_dir(run.install_dir);
  struct Check {
    const ManifestFile* file;
    Path path;
    std::future<std::vector<std::size_t>> held;
  };
  std::vector<Check> checks;
  for (const ManifestFile* file : run.rebuild) {
    if (!run.leftover[run.index_of(*file)]) continue;
    Path path = join_relative(staging, file->path);
    checks.push_back({file, path, run.workers.submit([file, path] {
                        return chunks_in_staged_copy(*file, path);
                      })});
  }
  for (Check& check : checks) {
    std::vector<std::size_t> held = check.held.get();
    std::uint64_t offset = 0;
    std::size_t next = 0;
    for (std::size_t i = 0; i < check.file->chunks.size(); ++i) {
      const ChunkRef& chunk = check.file->chunks[i];
      if (next < held.size() && held[next] == i) {
        ++next;
        if (run.origins.count(chunk.key) == 0)
          add_origin(run, chunk.key, FileRange{check.path, offset, chunk.size});
      }
      offset += chunk.size;
    }
  }
}

struct Scan {
  const ManifestFile* file;
  Path path;
  std::future<Result<std::vector<FoundChunk>>> result;
};

// Damaged or foreign files at rebuild paths may still hold needed chunks: each is cut on
// the workers, ahead of its findings being taken. An intact file of the installed build
// is not read again: its chunks, those a scan would cut, are all known from its index
// entry.
std::vector<Scan> start_scans(InstallRun& run, const std::unordered_set<std::string>& intact) {
  std::vector<Scan> scans;
  for (const ManifestFile* file : run.rebuild) {
    if (file->chunks.empty() || !run.installed_folders.may_hold(file->path) ||
        intact.count(canonical_path(file->path)) != 0) {
      continue;
    }
    Path path = join_relative(run.install_dir, file->path);
    Result<FileInfo> info = file_system().stat(path, FollowLinks::Yes);
    if (!info.ok() || info->type != FileType::Regular || all_chunks_have_origins(run, *file)) {
      continue;
    }
    const auto& needed = run.needed;
    scans.push_back(
        {file, path, run.workers.submit([path, &needed] { return scan_file(path, needed); })});
  }
  return scans;
}

// The scans' findings, taken in manifest order. A file that by then has an origin for
// each of its chunks is passed over as if it had never been read, so the origins are
// exactly those of a scan one file at a time.
Status take_scan_findings(InstallRun& run, std::vector<Scan>& scans) {
  for (Scan& scan : scans) {
    Result<std::vector<FoundChunk>> found = scan.result.get();
    if (all_chunks_have_origins(run, *scan.file)) continue;
    if (!found.ok()) {
      // Wait for the remaining scans: they read through `run.needed`.
      for (Scan& rest : scans) {
        if (rest.result.valid()) rest.result.wait();
      }
      return std::move(found).error();
    }
    for (FoundChunk& chunk : *found) {
      if (run.origins.count(chunk.key) == 0) {
        add_origin(run, chunk.key, FileRange{scan.path, chunk.offset, chunk.length});
      }
    }
  }
  return {};
}

}  // namespace

Status plan_reuse(InstallRun& run) {
  run.report("indexing", 0, 0, 0, 0);
  collect_needed_keys(run);
  // Each step gives origins only to chunks that have none yet, so the order is the order
  // of preference.
  RETURN_IF_ERROR(take_old_chunk_folder(run));
  std::unordered_set<std::string> intact = take_intact_installed_files(run);
  take_leftover_staged_files(run);
  std::vector<Scan> scans = start_scans(run, intact);
  return take_scan_findings(run, scans);
}

Status apply_patches(InstallRun& run) {
  if (!run.old_index.build) return {};
  const std::string& previous_build = *run.old_index.build;
  Path staging = staging_dir(run.install_dir);
  for (const ManifestFile* file : run.rebuild) {
    std::uint64_t need = 0;
    for (const ChunkRef& chunk : file->chunks) {
      if (run.origins.count(chunk.key) == 0) need += chunk.size;
    }
    const Patch* patch = nullptr;
    for (const Patch& candidate : file->patches) {
      // A patch is held whole in memory: one too large for that is left to the chunks.
      if (candidate.from == previous_build && candidate.size < need &&
          candidate.size <= FetchSession::kMaxObjectBytes) {
        patch = &candidate;
        break;
      }
    }
    if (patch == nullptr) continue;
    Path installed = join_relative(run.install_dir, file->path);
    if (!file_system().stat(installed, FollowLinks::Yes).ok()) continue;

    RETURN_IF_ERROR(control_check(*run.control));
    run.report("patching", 0, 0, 0, 0);
    // A body longer than the declared size cannot be the patch and is not asked again.
    ASSIGN_OR_RETURN(std::string bytes, run.source->fetch(patch->key, patch->size));
    run.downloaded += bytes.size();
    if (sha256_hex(bytes) != patch->sha256) continue;

    Path staged = join_relative(staging, file->path);
    if (run.leftover[run.index_of(*file)]) forget_origins_in(run, staged);
    run.leftover[run.index_of(*file)] = 0;
    if (!apply_patch(installed, bytes, staged).ok()) {
      (void)file_system().remove(staged);
      continue;
    }
    ASSIGN_OR_RETURN(std::string digest, sha256_file(staged));
    if (digest == file->sha256) {
      run.patched.insert(file->path);
      run.flushes.finished(file->size, staged, nullptr);
    } else {
      (void)file_system().remove(staged);
    }
  }
  return {};
}

}  // namespace hd::install_detail
