// A file system that loses what a power cut would lose. Every call goes to the real one,
// and each change not yet flushed is remembered with the means to undo it:
// - file data (writes, truncation, a new file's content) until that file is synced or
//   the whole volume is;
// - folder entries (new files and folders, renames, removals) until any flush, as a
//   journalling file system commits them: in the order they were made, all at once.
// `cut_at(n)` lets the power fail at the nth changing call (writes, renames, removals,
// new entries and flushes alike): that call and every later one of any kind fail with
// EIO, and nothing more reaches the disk. `power_back()` then undoes every change not
// yet flushed, newest first, leaving the folders as the machine would find them.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace hd::testing {

class PowerCutFileSystem : public FileSystem {
 public:
  // `scratch` holds what undoing needs (removed entries, second names of files whose data
  // is not flushed); it must be on the same volume as the files.
  explicit PowerCutFileSystem(Path scratch);
  ~PowerCutFileSystem() override;

  void cut_at(int nth_change);
  bool cut() const;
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

  // Used by the wrapped files.
  Status before_data_change(ino_t inode, const Path& path);
  Status synced(ino_t inode);
  Status change();

 private:
  struct Undo {
    enum class Kind { Created, CreatedFolder, Renamed, Removed } kind;
    Path path;
    Path from;     // Renamed: the old name
    Path stashed;  // Renamed: the replaced target, Removed: the entry, when kept
  };
  struct DataCopy {
    ino_t inode;
    Path handle;  // a second name of the file, wherever the first one is by now
    std::string content;
  };

  Status alive() const;
  Status change_locked();
  Path next_stash();
  void all_flushed_locked();
  Result<std::unique_ptr<WritableFile>> open_writable(const Path& path, bool truncate);
  Status copy_data_locked(ino_t inode, const Path& path);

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
