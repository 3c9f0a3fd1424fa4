// Staged files of an install run: made once (each folder once), written through one open,
// their whole-file hash fed in order from the bytes in memory, and handed to the run's
// `StagedFlushes` once finished.
#include <set>

#include "encoding/unicode.h"
#include "files/file_utils.h"
#include "install/folder_walk.h"
#include "install/install_layout.h"
#include "install/install_run.h"

namespace hd::install_detail {
namespace {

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

// With `staged.mutex` held. `whole`: the caller's next write is the file's whole content,
// so the file is made empty (or emptied) on opening and that write gives it its length.
Status open_locked(InstallRun& run, StagedFile& staged, bool whole = false) {
  if (staged.open) return {};
  const Path path = staged_path(run, staged);
  if (!staged.created) RETURN_IF_ERROR(make_parent(run, path));
  auto open = std::make_shared<OpenStaged>();
  if (whole && !staged.created) {
    ASSIGN_OR_RETURN(open->file, file_system().open_write(path));
    staged.created = true;
  } else {
    ASSIGN_OR_RETURN(open->file, file_system().open_update(path));
  }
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

// With `staged.mutex` held: the file is finished, handed to the flushes once, and closed.
void finish_locked(InstallRun& run, StagedFile& staged) {
  if (staged.finished) return;
  staged.finished = true;
  // A file flushed with the volume needs no path.
  Path path = run.flushes.flushed_alone(staged.file->size) ? staged_path(run, staged) : Path();
  run.flushes.finished(staged.file->size, path, staged.open);
  close_locked(run, staged);
}

Status write_open(InstallRun& run, StagedFile& staged, std::uint64_t offset,
                  std::string_view bytes) {
  std::shared_ptr<OpenStaged> open;
  {
    std::lock_guard lock(staged.mutex);
    RETURN_IF_ERROR(open_locked(run, staged, offset == 0 && bytes.size() == staged.file->size));
    open = staged.open;
  }
  // Writes of different ranges run side by side; the open is kept alive by `open`.
  RETURN_IF_ERROR(open->file->write_at(offset, bytes));
  run.flushes.wrote(staged.file->size, open);
  return {};
}

// Feeds the hash from `hashed` on with every held chunk that is next in order. Only one
// thread at a time does so; the others leave their chunk in `held`.
void feed_hash(InstallRun& run, StagedFile& staged, std::uint64_t offset,
               const std::shared_ptr<const std::string>& bytes) {
  std::unique_lock lock(staged.mutex);
  StagedFile::WholeHash& whole = *staged.whole;
  if (whole.given_up || offset < whole.hashed) return;
  if (offset != whole.hashed) {
    // Only a gap the download stage itself fills is worth waiting for.
    if (offset >= staged.download_prefix) return;
    if (run.held_bytes.load() + bytes->size() > InstallRun::kMaxHeldBytes) {
      whole.given_up = true;
      for (auto& [at, held] : whole.held) run.held_bytes -= held->size();
      whole.held.clear();
      return;
    }
    run.held_bytes += bytes->size();
    whole.held.emplace(offset, bytes);
    return;
  }
  run.held_bytes += bytes->size();
  whole.held.emplace(offset, bytes);
  if (whole.hashing) return;
  whole.hashing = true;
  for (auto next = whole.held.find(whole.hashed); next != whole.held.end();
       next = whole.held.find(whole.hashed)) {
    std::shared_ptr<const std::string> chunk = std::move(next->second);
    whole.held.erase(next);
    lock.unlock();
    whole.hash.update(*chunk);
    lock.lock();
    whole.hashed += chunk->size();
    run.held_bytes -= chunk->size();
  }
  whole.hashing = false;
}

}  // namespace

Path staged_path(const InstallRun& run, const StagedFile& staged) {
  return join_relative(staging_dir(run.install_dir), staged.file->path);
}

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
    finish_locked(run, staged);
  } else if (run.open_staged.load() > kOpenStaged) {
    close_locked(run, staged);
  }
  return {};
}

void finish_staged(InstallRun& run, StagedFile& staged) {
  std::lock_guard lock(staged.mutex);
  finish_locked(run, staged);
}

Status stage_again(InstallRun& run, const std::vector<std::string>& paths, InstallIndex& index) {
  FileSystem& fs = file_system();
  const Path staging = staging_dir(run.install_dir);
  std::set<Path> folders;
  for (const std::string& path : paths) {
    auto file = std::find_if(run.rebuild.begin(), run.rebuild.end(),
                             [&](const ManifestFile* rebuilt) { return rebuilt->path == path; });
    if (file == run.rebuild.end()) return staged_file_changed(path);
    // What stands there goes as itself: a link on the way, or the name of a file that
    // has another.
    ASSIGN_OR_RETURN(std::optional<Obstacle> obstacle,
                     find_obstacle(staging, path, LinkPolicy::Refuse));
    Path staged = join_relative(staging, path);
    RETURN_IF_ERROR(fs.remove_all(obstacle ? obstacle->path : staged));
    RETURN_IF_ERROR(fs.create_directories(staged.parent_path()));
    ASSIGN_OR_RETURN(std::unique_ptr<NewFile> out, fs.create_new(staged, 0644));
    Sha256 hash;
    for (const ChunkRef& chunk : (*file)->chunks) {
      RETURN_IF_ERROR(control_check(*run.control));
      ASSIGN_OR_RETURN(std::string bytes, fetch_chunk(*run.source, chunk.key, chunk.size));
      run.downloaded += bytes.size();
      hash.update(bytes);
      RETURN_IF_ERROR(out->append(bytes));
    }
    if (digest_hex(hash.finish()) != (*file)->sha256)
      return corrupt(escape_control_characters(path));
    RETURN_IF_ERROR(out->sync());
    RETURN_IF_ERROR(out->close());
    ASSIGN_OR_RETURN(FileInfo info, fs.stat(staged, FollowLinks::No));
    index.files[path] = IndexedFile{info.size_bytes, indexed_mtime(info), (*file)->sha256};
    for (Path folder = staged.parent_path();
         folder.native().size() >= staging.native().size() && folders.insert(folder).second;
         folder = folder.parent_path()) {
    }
  }
  sync_folders_from_the_top(folders);
  return {};
}

Error staged_file_changed(std::string_view path) {
  return Error("Another program changed the new copy of " + escape_control_characters(path) +
               " while it was being installed, so the install stopped before finishing. "
               "Try again.");
}

}  // namespace hd::install_detail
