/*
 * Passes file operations on to the real file system while keeping enough to undo what a power cut
 * would lose. A changing call first goes through change_locked(), which counts it and decides
 * whether the power fails there; then an undo step lands in entries_ or a copy of the old content
 * in data_. Open files are wrapped so that their writes and flushes report back by inode. Flushes
 * drop the records they make durable, and power_back() works through what is left. One mutex
 * guards these records, so code that already holds it must use the _locked methods, not the entry
 * points that lock.
 */
#include "support/power_cut_file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace hd::testing {
namespace {

// The fake's own bookkeeping (copies, stashes, undoing) goes straight to the disk.
FileSystem& real() { return real_file_system(); }

bool is_there(const Path& path) { return real().stat(path, FollowLinks::No).ok(); }

// The inode behind `path` (links not followed), or 0.
ino_t inode_of(const Path& path) {
  // Zero doubles as the "not found" answer, so callers can compare inodes without handling an
  // error; copy_data_locked() refuses it explicitly.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The folder that holds the entry `path`.
ino_t folder_of(const Path& path) {
  // Normalizing first turns "a/b/../c" into "a/c", whose folder is "a". A bare name such as "c"
  // has an empty parent, which stands for the working directory.
  Path parent = path.lexically_normal().parent_path();
  return inode_of(parent.empty() ? Path(".") : parent);
}

std::uint64_t size_of(const Path& path) {
  Result<FileInfo> info = real().stat(path, FollowLinks::No);
  // A missing file counts as empty.
  return info.ok() ? info->size_bytes : 0;
}

std::string real_content(const Path& path) {
  std::string content;
  Result<std::unique_ptr<ReadableFile>> file = real().open_read(path);
  if (!file.ok()) return content;
  char buffer[65536];
  while (true) {
    Result<std::size_t> got = (*file)->read(buffer, sizeof buffer);
    // A read error ends the copy just as the end of the file does, leaving what was read so far.
    if (!got.ok() || *got == 0) break;
    content.append(buffer, *got);
  }
  return content;
}

// What a sector the device never finished writing may hold: neither the old bytes nor
// the new, so that no reader can mistake it for either.
char garbage_at(std::uint64_t offset) { return static_cast<char>(0xa5 ^ (offset * 131 % 251)); }

// What both kinds of file share: the owner hears of every data change and flush.
class Tracked {
 public:
  Tracked(PowerCutFileSystem& owner, ino_t inode, Path path)
      : owner_(owner), inode_(inode), path_(std::move(path)) {}

 protected:
  template <class Then>
  Status changing(std::optional<std::uint64_t> offset, std::uint64_t length, Then then) {
    // The owner must hear of the change before the bytes reach the disk, because it may still have
    // to read the old content. When it reports an error, `then` does not run and the file stays as
    // it was.
    RETURN_IF_ERROR(owner_.before_data_change(inode_, path_, offset, length));
    return then();
  }
  // Only noted: what survives is the fake's to decide, and the device is left alone.
  Status flush() {
    // A flush counts as a change, so the power can fail at it; the data then stays marked as
    // unflushed.
    RETURN_IF_ERROR(owner_.change());
    return owner_.synced(inode_);
  }

  PowerCutFileSystem& owner_;
  ino_t inode_;
  Path path_;
};

class PowerCutWritableFile final : public ForwardingWritableFile, Tracked {
 public:
  PowerCutWritableFile(PowerCutFileSystem& owner, std::unique_ptr<WritableFile> inner, ino_t inode,
                       Path path)
      : ForwardingWritableFile(std::move(inner)), Tracked(owner, inode, std::move(path)) {}
  Status append(std::string_view bytes) override {
    // An append carries no offset; the owner takes the file's size at that moment as its start.
    return changing(std::nullopt, bytes.size(), [&] { return target().append(bytes); });
  }
  Status write_at(std::uint64_t offset, std::string_view bytes) override {
    return changing(offset, bytes.size(), [&] { return target().write_at(offset, bytes); });
  }
  Status set_size(std::uint64_t size) override {
    // Told apart from a write because shrinking affects bytes up to the old size, not up to the
    // new one.
    RETURN_IF_ERROR(owner_.before_size_change(inode_, path_, size));
    return target().set_size(size);
  }
  // Left alone as the flushes are.
  void start_writeback() override {}
  Status sync() override { return flush(); }
};

class PowerCutNewFile final : public ForwardingNewFile, Tracked {
 public:
  PowerCutNewFile(PowerCutFileSystem& owner, std::unique_ptr<NewFile> inner, ino_t inode, Path path)
      : ForwardingNewFile(std::move(inner)), Tracked(owner, inode, std::move(path)) {}
  Status append(std::string_view bytes) override {
    return changing(std::nullopt, bytes.size(), [&] { return target().append(bytes); });
  }
  Status sync() override { return flush(); }
};

}  // namespace

PowerCutFileSystem::PowerCutFileSystem(Path scratch) : scratch_(std::move(scratch)) {
  std::filesystem::create_directories(scratch_);
}

PowerCutFileSystem::~PowerCutFileSystem() {
  std::error_code ignored;
  // The overload with an error code does not throw for file system errors, which a destructor
  // could not let out.
  std::filesystem::remove_all(scratch_, ignored);
}

void PowerCutFileSystem::cut_at(int nth_change) {
  std::lock_guard lock(mutex_);
  // Turned into an absolute count: after 5 changes, cut_at(2) stores 7, so the sixth change
  // succeeds and the seventh fails.
  cut_at_ = nth_change > 0 ? changes_ + nth_change : 0;
}

bool PowerCutFileSystem::cut() const {
  std::lock_guard lock(mutex_);
  return cut_;
}

int PowerCutFileSystem::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

Status PowerCutFileSystem::alive() const {
  std::lock_guard lock(mutex_);
  // Reading calls come through here: they fail once the power is gone but do not count as changes,
  // so they cannot trigger the cut.
  if (cut_) return errno_error(EIO);
  return {};
}

Status PowerCutFileSystem::change() {
  std::lock_guard lock(mutex_);
  return change_locked();
}

Status PowerCutFileSystem::change_locked() {
  // The caller holds the mutex. Calls made after the cut are refused before the counter moves, so
  // changes() stops at the call that failed.
  if (cut_) return errno_error(EIO);
  ++changes_;
  if (cut_at_ > 0 && changes_ >= cut_at_) {
    cut_ = true;
    return errno_error(EIO);
  }
  return {};
}

// The counter is not reset by power_back(), so a new stash cannot collide with one still lying in
// the scratch folder. The caller holds the mutex.
Path PowerCutFileSystem::next_stash() { return scratch_ / ("kept" + std::to_string(++stashes_)); }

void PowerCutFileSystem::note_locked(Undo::Kind kind, const Path& path, Path from, Path stashed) {
  // The folder's inode is read now, while `path` still leads to it; a later rename of the folder
  // does not alter the inode.
  entries_.push_back({kind, folder_of(path), path, std::move(from), std::move(stashed)});
}

Result<PowerCutFileSystem::DataCopy*> PowerCutFileSystem::copy_data_locked(ino_t inode,
                                                                           const Path& path) {
  for (DataCopy& copy : data_) {
    // A file already tracked keeps its first copy, since that one holds the content as of the last
    // flush. The pointer leads into data_ and is valid only until data_ next grows or shrinks.
    if (copy.inode == inode) return &copy;
  }
  // Once the path leads to another file or to none, the old content cannot be read through it; the
  // callers then record nothing for this change.
  if (inode == 0 || inode_of(path) != inode) return nullptr;
  DataCopy copy{inode, next_stash(), real_content(path)};
  // The hard link reaches the file after renames and removals of its first name. It also keeps the
  // inode in use, so its number cannot pass to a new file while the copy is held.
  RETURN_IF_ERROR(real().link(path, copy.handle));
  data_.push_back(std::move(copy));
  return &data_.back();
}

Status PowerCutFileSystem::before_data_change(ino_t inode, const Path& path,
                                              std::optional<std::uint64_t> offset,
                                              std::uint64_t length) {
  std::lock_guard lock(mutex_);
  // Checked before any bookkeeping, so a write refused by the cut does not widen the damaged
  // range.
  RETURN_IF_ERROR(change_locked());
  ASSIGN_OR_RETURN(DataCopy * copy, copy_data_locked(inode, path));
  if (copy == nullptr || length == 0) return {};
  // One range covers everything written since the flush. Appending 20 bytes to a 100-byte file
  // gives 100 to 120; writing 5 bytes at offset 10 then widens it to 10 to 120, untouched bytes
  // between them included.
  std::uint64_t from = offset ? *offset : size_of(copy->handle);
  copy->dirty_from = std::min(copy->dirty_from, from);
  copy->dirty_to = std::max(copy->dirty_to, from + length);
  return {};
}

Status PowerCutFileSystem::before_size_change(ino_t inode, const Path& path, std::uint64_t size) {
  std::lock_guard lock(mutex_);
  RETURN_IF_ERROR(change_locked());
  ASSIGN_OR_RETURN(DataCopy * copy, copy_data_locked(inode, path));
  if (copy == nullptr) return {};
  std::uint64_t now = size_of(copy->handle);
  // The range spans the old and the new size: growing from 100 to 150 marks 100 to 150, and
  // shrinking from 100 to 40 marks 40 to 100, which matters if the file grows again before a
  // flush.
  copy->dirty_from = std::min(copy->dirty_from, std::min(now, size));
  copy->dirty_to = std::max(copy->dirty_to, std::max(now, size));
  return {};
}

Status PowerCutFileSystem::synced(ino_t inode) {
  std::lock_guard lock(mutex_);
  // Without its copy the file counts as durable, and the next change takes a fresh one. Entries
  // are left alone, so an unflushed name is still undone.
  std::erase_if(data_, [&](const DataCopy& copy) {
    if (copy.inode != inode) return false;
    (void)real().remove(copy.handle);
    return true;
  });
  return {};
}

void PowerCutFileSystem::all_flushed_locked() {
  // The second names must go along with the records, or they would stay in the scratch folder
  // until the destructor clears it.
  for (const DataCopy& copy : data_) (void)real().remove(copy.handle);
  data_.clear();
  entries_.clear();
}

void PowerCutFileSystem::restore_data_locked(const DataCopy& copy) {
  // The size as last set, the bytes outside the written range as last flushed, and
  // garbage inside it.
  std::string content = copy.content;
  content.resize(static_cast<std::size_t>(size_of(copy.handle)), '\0');
  // Bounded by the current size too, as the file may have shrunk since. With no write recorded the
  // range starts at UINT64_MAX and ends at 0, so nothing is overwritten.
  for (std::uint64_t at = copy.dirty_from; at < copy.dirty_to && at < content.size(); ++at) {
    content[static_cast<std::size_t>(at)] = garbage_at(at);
  }
  // Written through the second name into the same inode, so whichever name the file has by now
  // shows the result.
  Result<std::unique_ptr<WritableFile>> file = real().open_write(copy.handle);
  Status restored = file.ok() ? (*file)->append(content) : Status(file.error());
  if (restored.ok()) restored = (*file)->close();
  if (!restored.ok())
    ADD_FAILURE() << "restoring " << copy.handle << ": " << restored.error().chain();
}

void PowerCutFileSystem::power_back() {
  std::lock_guard lock(mutex_);
  // Data first, through the second names: the entry undoing below may take the first.
  for (const DataCopy& copy : data_) restore_data_locked(copy);
  // Newest first, because later changes build on earlier ones: after creating "a" and renaming it
  // to "b", "b" must become "a" again before "a" can be removed.
  for (auto undo = entries_.rbegin(); undo != entries_.rend(); ++undo) {
    Status status;
    // The target's folder may be gone by now, so it is made again before the move.
    auto put_back = [&](const Path& from, const Path& to) {
      (void)real().create_directories(to.parent_path());
      return real().rename(from, to);
    };
    switch (undo->kind) {
      case Undo::Kind::Created:
      case Undo::Kind::CreatedFolder:
        // A folder whose own name was not flushed takes its contents with it, even entries inside
        // that were flushed.
        status = real().remove_all(undo->path);
        break;
      case Undo::Kind::Renamed:
        // Moved on since (by a change that was flushed): it stays where that put it. Its
        // old name taken since by a change that was flushed: it is lost.
        if (is_there(undo->path)) {
          status = is_there(undo->from) ? real().remove_all(undo->path)
                                        : put_back(undo->path, undo->from);
        }
        // The replaced file returns only after the renamed one has left its name, which it would
        // otherwise overwrite.
        if (status.ok() && !undo->stashed.empty()) status = put_back(undo->stashed, undo->path);
        break;
      case Undo::Kind::Removed:
        if (is_there(undo->path)) {
          // Something was made there after the removal and kept: the old entry stays gone.
        } else if (!is_there(undo->path.parent_path())) {
          // Its folder's own removal reached the disk: what the folder held is on no
          // path any more, as a real file system would leave it.
        } else if (undo->stashed.empty()) {
          // remove() keeps no stash for a folder, so an empty stash means a folder to make anew.
          status = real().create_directories(undo->path);
        } else {
          status = put_back(undo->stashed, undo->path);
        }
        break;
    }
    // A failed step is reported as a test failure, and the remaining steps still run.
    if (!status.ok())
      ADD_FAILURE() << "undoing a change of " << undo->path << ": " << status.error().chain();
  }
  for (const DataCopy& copy : data_) (void)real().remove(copy.handle);
  data_.clear();
  entries_.clear();
  cut_ = false;
  // changes_ runs on, which is why cut_at() counts from its current value.
  cut_at_ = 0;
}

Result<FileInfo> PowerCutFileSystem::stat(const Path& path, FollowLinks follow) {
  RETURN_IF_ERROR(alive());
  return ForwardingFileSystem::stat(path, follow);
}

Result<std::unique_ptr<ReadableFile>> PowerCutFileSystem::open_read(const Path& path) {
  RETURN_IF_ERROR(alive());
  return ForwardingFileSystem::open_read(path);
}

Result<std::unique_ptr<WritableFile>> PowerCutFileSystem::open_writable(const Path& path,
                                                                        bool truncate) {
  std::lock_guard lock(mutex_);
  RETURN_IF_ERROR(change_locked());
  // Asked before opening, since opening may create the file and hide whether it was new.
  bool existed = is_there(path);
  if (existed && truncate) {
    // The copy must be taken before the open below empties the file.
    ASSIGN_OR_RETURN(DataCopy * copy, copy_data_locked(inode_of(path), path));
    if (copy != nullptr) {
      // The old length is marked from 0: a 100-byte file truncated and given 30 unflushed bytes
      // comes back as 30 bytes of garbage.
      copy->dirty_from = 0;
      copy->dirty_to = std::max(copy->dirty_to, size_of(path));
    }
  }
  ASSIGN_OR_RETURN(
      std::unique_ptr<WritableFile> inner,
      truncate ? ForwardingFileSystem::open_write(path) : ForwardingFileSystem::open_update(path));
  ino_t inode = inode_of(path);
  if (!existed) {
    note_locked(Undo::Kind::Created, path);
    // Tracking starts at once with empty content, while the path is certain to match; a rename
    // before the first write then does not lose the file.
    ASSIGN_OR_RETURN(DataCopy * copy, copy_data_locked(inode, path));
    (void)copy;
  }
  return std::unique_ptr<WritableFile>(
      new PowerCutWritableFile(*this, std::move(inner), inode, path));
}

Result<std::unique_ptr<WritableFile>> PowerCutFileSystem::open_write(const Path& path) {
  return open_writable(path, true);
}

Result<std::unique_ptr<WritableFile>> PowerCutFileSystem::open_update(const Path& path) {
  return open_writable(path, false);
}

Status PowerCutFileSystem::create_directories(const Path& path) {
  std::lock_guard lock(mutex_);
  RETURN_IF_ERROR(change_locked());
  std::vector<Path> missing;
  // Collects from the deepest folder up to the first that exists. With "a" there, "a/b/c" yields
  // "a/b/c" and "a/b", each needing a flush of its own parent to last.
  for (Path folder = path.lexically_normal(); !folder.empty() && !is_there(folder);
       folder = folder.parent_path()) {
    if (folder.filename().empty()) continue;  // a trailing separator
    missing.push_back(folder);
    // The root is its own parent, so the walk would not end without this.
    if (folder == folder.parent_path()) break;
  }
  Status made = ForwardingFileSystem::create_directories(path);
  // Parents first, so that each is noted with its own folder's inode; noted even when a
  // deeper one failed.
  for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
    if (is_there(*folder)) note_locked(Undo::Kind::CreatedFolder, *folder);
  }
  return made;
}

Status PowerCutFileSystem::rename(const Path& from, const Path& to) {
  std::lock_guard lock(mutex_);
  RETURN_IF_ERROR(change_locked());
  Path stashed;
  Result<FileInfo> replaced = real().stat(to, FollowLinks::No);
  // The rename would drop the replaced file's name, so it gets a second one first. Folders cannot
  // be hard linked and get no stash.
  if (replaced.ok() && replaced->type != FileType::Directory) {
    stashed = next_stash();
    RETURN_IF_ERROR(real().link(to, stashed));
  }
  Status renamed = ForwardingFileSystem::rename(from, to);
  if (!renamed.ok()) {
    // Nothing was replaced, so the second name is not needed; the attempt still counted as a
    // change.
    if (!stashed.empty()) (void)real().remove(stashed);
    return renamed;
  }
  note_locked(Undo::Kind::Renamed, to, from, stashed);
  return {};
}

Status PowerCutFileSystem::link(const Path& existing, const Path& new_path) {
  std::lock_guard lock(mutex_);
  RETURN_IF_ERROR(change_locked());
  RETURN_IF_ERROR(ForwardingFileSystem::link(existing, new_path));
  // Undoing takes away the new name only; the existing one is untouched.
  note_locked(Undo::Kind::Created, new_path);
  return {};
}

Status PowerCutFileSystem::remove(const Path& path) {
  std::lock_guard lock(mutex_);
  RETURN_IF_ERROR(change_locked());
  // A missing path fails here with the error of stat(), though it has counted as a change.
  ASSIGN_OR_RETURN(FileInfo info, real().stat(path, FollowLinks::No));
  Path stashed;
  if (info.type != FileType::Directory) {
    stashed = next_stash();
    // Keeps the file's data reachable for the undo; its blocks are therefore not freed by the
    // removal.
    RETURN_IF_ERROR(real().link(path, stashed));
  }
  ino_t folder = folder_of(path);
  Status removed = ForwardingFileSystem::remove(path);
  if (!removed.ok()) {
    if (!stashed.empty()) (void)real().remove(stashed);
    return removed;
  }
  entries_.push_back({Undo::Kind::Removed, folder, path, {}, stashed});
  return {};
}

Status PowerCutFileSystem::remove_all(const Path& path) {
  std::lock_guard lock(mutex_);
  RETURN_IF_ERROR(change_locked());
  // Nothing to remove is a success, and nothing is noted for it.
  if (!is_there(path)) return {};
  // Kept whole, so that the undo can put it back.
  Path stashed = next_stash();
  ino_t folder = folder_of(path);
  // Goes to the real file system, because this class's own rename() would wait for the mutex held
  // here. A move into the scratch folder keeps a whole tree in one step, and it works only within
  // one volume.
  RETURN_IF_ERROR(real().rename(path, stashed));
  entries_.push_back({Undo::Kind::Removed, folder, path, {}, stashed});
  return {};
}

Result<std::vector<std::string>> PowerCutFileSystem::list_directory(const Path& path) {
  RETURN_IF_ERROR(alive());
  return ForwardingFileSystem::list_directory(path);
}

Status PowerCutFileSystem::sync_directory(const Path& path) {
  std::lock_guard lock(mutex_);
  RETURN_IF_ERROR(change_locked());
  ASSIGN_OR_RETURN(FileInfo info, real().stat(path, FollowLinks::Yes));
  if (info.type != FileType::Directory) return errno_error(ENOTDIR);
  ino_t folder = inode_of(path);
  // Covers entries directly in this folder: flushing "a" makes "a/b" last, but not "a/b/c".
  std::erase_if(entries_, [&](const Undo& undo) { return undo.folder == folder; });
  return {};
}

Status PowerCutFileSystem::sync_volume(const Path& path) {
  std::lock_guard lock(mutex_);
  RETURN_IF_ERROR(change_locked());
  // Only checks that the path exists; whichever path is given, the records of the whole fake are
  // dropped.
  ASSIGN_OR_RETURN(FileInfo info, real().stat(path, FollowLinks::Yes));
  (void)info;
  all_flushed_locked();
  return {};
}

Status PowerCutFileSystem::make_executable(const Path& path) {
  {
    // Held only for the count. The mode change is not recorded, so power_back() leaves it in
    // place.
    std::lock_guard lock(mutex_);
    RETURN_IF_ERROR(change_locked());
  }
  return ForwardingFileSystem::make_executable(path);
}

Result<std::uint64_t> PowerCutFileSystem::free_space(const Path& path) {
  RETURN_IF_ERROR(alive());
  return ForwardingFileSystem::free_space(path);
}

Result<std::unique_ptr<NewFile>> PowerCutFileSystem::create_new(const Path& path, unsigned mode) {
  std::lock_guard lock(mutex_);
  RETURN_IF_ERROR(change_locked());
  ASSIGN_OR_RETURN(std::unique_ptr<NewFile> inner, ForwardingFileSystem::create_new(path, mode));
  // The inode exists only after the creation, and the wrapper needs it to report later writes and
  // flushes.
  ino_t inode = inode_of(path);
  note_locked(Undo::Kind::Created, path);
  ASSIGN_OR_RETURN(DataCopy * copy, copy_data_locked(inode, path));
  (void)copy;
  return std::unique_ptr<NewFile>(new PowerCutNewFile(*this, std::move(inner), inode, path));
}

}  // namespace hd::testing
