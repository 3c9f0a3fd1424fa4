// A file system that passes every call to the real one, except those a test has told it
// to fail. Each operation is counted, so a test can fail "the third rename" or
// "every write under this folder". Safe for concurrent use, as every file system: the
// counts are kept under a lock, and the rule is asked outside it, from any thread.
#pragma once

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/forwarding_file_system.h"

namespace hd::testing {

enum class FsOp {
  Stat,
  OpenRead,
  OpenWrite,
  Append,
  Sync,
  CreateDirectories,
  Rename,
  Remove,
  RemoveAll,
  ListDirectory,
  SyncDirectory,
  MakeExecutable,
  FreeSpace,
  CreateNew,
  SetMode,
  Link,
  SyncVolume,
  Count
};

class FaultFileSystem : public ForwardingFileSystem {
 public:
  // Decides per call: return 0 to pass it on, or an errno value to fail it with. Called
  // from the threads making the calls, several at once: state of its own needs a lock or
  // an atomic.
  using Rule = std::function<int(FsOp op, const Path& path)>;

  using ForwardingFileSystem::ForwardingFileSystem;
  void set_rule(Rule rule);
  // Fails the `nth` (1-based) call of `op` with `error`, and passes every other.
  void fail_nth(FsOp op, int nth, int error = EIO);
  // Fails every call of `op` with `error`.
  void fail_all(FsOp op, int error = EIO);
  int count(FsOp op) const;
  // Every rename done so far, as "from -> to".
  std::vector<std::string> renames() const;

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
  int check(FsOp op, const Path& path);

 private:
  mutable std::mutex mutex_;
  Rule rule_;
  int counts_[static_cast<int>(FsOp::Count)] = {};
  std::vector<std::string> renames_;
};

}  // namespace hd::testing
