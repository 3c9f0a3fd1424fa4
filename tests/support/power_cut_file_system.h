// A file system that loses what a power cut may lose on the weakest file system POSIX
// allows. Every call but the flushes goes to the real one (a flush is only noted: the
// device has nothing to do with what survives here), and each change not yet flushed is
// remembered with the means to undo it:
// - a file's data (writes, size changes, a new file's content) until that file is synced
//   or the whole volume is; data not flushed comes back as garbage, not as it was;
// - a folder entry (a new file, folder or link, a rename, a removal) until the folder
//   that holds the new name (for a removal, the old one) is synced, or the volume: a
//   file's own flush makes its data durable, never its name.
// `cut_at(n)` lets the power fail at the nth changing call (writes, renames, removals,
// new entries and flushes alike): that call and every later one of any kind fail with
// EIO, and nothing more reaches the disk. `power_back()` then undoes every entry change
// not yet flushed, newest first, and overwrites each range of file data written since
// its file's last flush with garbage, leaving the folders as the machine would find them.
// Folders are told apart by their inodes, so a flush counts for a folder moved since.
// Safe for concurrent use: every change is noted and made under one lock, so the order
// noted is the order made.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/forwarding_file_system.h"

namespace hd::testing {

class PowerCutFileSystem : public ForwardingFileSystem {
 public:
  // `scratch` holds what undoing needs (removed entries, second names of files whose data
  // is not flushed); it must be on the same volume as the files.
  explicit PowerCutFileSystem(Path scratch);
  ~PowerCutFileSystem() override;

  // Counts from now; 0 lets the power stay on.
  void cut_at(int nth_change);
  bool cut() const;
  // Changing calls made so far.
  int changes() const;
  // Undoes the unflushed changes and forgets them; the file system works again.
  void power_back();

  Result<FileInfo> stat(const Path& path, FollowLinks follow) override;
  Result<std::unique_ptr<ReadableFile>> open_read(const Path& path) override;
  Result<std::unique_ptr<WritableFile>> open_write(const Path& path) override;
  Result<std::unique_ptr<WritableFile>> open_update(const Path& path) override;
  Status create_directories(const Path& path) override;
  Status rename(const Path& from, const Path& to) override;
  Status link(const Path& existing, const Path& new_path) override;
  Status remove(const Path& path) override;
  Status remove_all(const Path& path) override;
  Result<std::vector<std::string>> list_directory(const Path& path) override;
  Status sync_directory(const Path& path) override;
  Status sync_volume(const Path& path) override;
  Status make_executable(const Path& path) override;
  Result<std::uint64_t> free_space(const Path& path) override;
  Result<std::unique_ptr<NewFile>> create_new(const Path& path, unsigned mode) override;

  // Used by the wrapped files. `offset` empty: an append at the file's end.
  Status before_data_change(ino_t inode, const Path& path, std::optional<std::uint64_t> offset,
                            std::uint64_t length);
  Status before_size_change(ino_t inode, const Path& path, std::uint64_t size);
  Status synced(ino_t inode);
  Status change();

 private:
  struct Undo {
    enum class Kind { Created, CreatedFolder, Renamed, Removed } kind;
    ino_t folder;  // the folder whose flush makes the change durable
    Path path;
    Path from;     // Renamed: the old name
    Path stashed;  // Renamed: the replaced target, Removed: the entry, when kept
  };
  struct DataCopy {
    ino_t inode;
    Path handle;          // a second name of the file, wherever the first one is by now
    std::string content;  // as of its last flush
    // The range written since then.
    std::uint64_t dirty_from = UINT64_MAX;
    std::uint64_t dirty_to = 0;
  };

  Status alive() const;
  Status change_locked();
  Path next_stash();
  void all_flushed_locked();
  void note_locked(Undo::Kind kind, const Path& path, Path from = {}, Path stashed = {});
  Result<std::unique_ptr<WritableFile>> open_writable(const Path& path, bool truncate);
  Result<DataCopy*> copy_data_locked(ino_t inode, const Path& path);
  void restore_data_locked(const DataCopy& copy);

  Path scratch_;
  mutable std::mutex mutex_;
  int changes_ = 0;
  int cut_at_ = 0;
  bool cut_ = false;
  int stashes_ = 0;
  std::vector<Undo> entries_;
  std::vector<DataCopy> data_;
};

}  // namespace hd::testing
