/*
 * Puts a test's rule in front of file operations. Each checked call is counted and shown to the
 * rule; a nonzero answer comes back as an error for that path without reaching the target, and
 * zero lets the forwarding base do the work. Files opened for writing or newly created are
 * wrapped, so their writes and syncs go through the same rule and counters. The wrappers refer
 * back to the file system that made them, which must outlive them.
 */
#include "support/fault_file_system.h"

#include <atomic>
#include <memory>

namespace hd::testing {
namespace {

// What both kinds of file share: the owner's rule is asked before each checked call.
class FaultFile {
 protected:
  FaultFile(FaultFileSystem& owner, Path path) : owner_(owner), path_(std::move(path)) {}
  // Runs `then` only if the rule lets the call pass. The rule sees the path the file was opened
  // under, even after the file has been renamed.
  template <class Then>
  Status checked(FsOp op, Then then) {
    if (int error = owner_.check(op, path_)) return path_error(path_, error);
    return then();
  }

 private:
  FaultFileSystem& owner_;
  Path path_;
};

// Calls not overridden here, such as set_size and close, reach the target uncounted and cannot be
// failed by a rule.
class FaultWritableFile final : public ForwardingWritableFile, FaultFile {
 public:
  FaultWritableFile(FaultFileSystem& owner, Path path, std::unique_ptr<WritableFile> inner)
      : ForwardingWritableFile(std::move(inner)), FaultFile(owner, std::move(path)) {}
  Status append(std::string_view bytes) override {
    return checked(FsOp::Append, [&] { return ForwardingWritableFile::append(bytes); });
  }
  Status write_at(std::uint64_t offset, std::string_view bytes) override {
    // Counted as Append, so fail_nth on Append numbers both kinds of write in one sequence.
    return checked(FsOp::Append, [&] { return ForwardingWritableFile::write_at(offset, bytes); });
  }
  Status sync() override {
    return checked(FsOp::Sync, [&] { return ForwardingWritableFile::sync(); });
  }
};

// Reads, size and close go straight through; only the calls that change or sync the file are
// checked.
class FaultNewFile final : public ForwardingNewFile, FaultFile {
 public:
  FaultNewFile(FaultFileSystem& owner, Path path, std::unique_ptr<NewFile> inner)
      : ForwardingNewFile(std::move(inner)), FaultFile(owner, std::move(path)) {}
  Status append(std::string_view bytes) override {
    return checked(FsOp::Append, [&] { return ForwardingNewFile::append(bytes); });
  }
  Status set_mode(unsigned mode) override {
    return checked(FsOp::SetMode, [&] { return ForwardingNewFile::set_mode(mode); });
  }
  Status sync() override {
    return checked(FsOp::Sync, [&] { return ForwardingNewFile::sync(); });
  }
};

}  // namespace

// Replaces the earlier rule, so rules do not add up. The counts carry on from where they were.
void FaultFileSystem::set_rule(Rule rule) {
  std::lock_guard lock(mutex_);
  rule_ = std::move(rule);
}

void FaultFileSystem::fail_nth(FsOp op, int nth, int error) {
  // Calls come from several threads at once: exactly one of them is the nth.
  auto seen = std::make_shared<std::atomic<int>>(0);
  // The count starts when the rule is installed, apart from count(). With nth 3, two calls pass,
  // the third fails and later ones pass. It sits behind a shared pointer because check copies the
  // rule for every call, and all copies must advance the same number.
  set_rule([=](FsOp call, const Path&) {
    if (call != op) return 0;
    return ++*seen == nth ? error : 0;
  });
}

void FaultFileSystem::fail_all(FsOp op, int error) {
  set_rule([=](FsOp call, const Path&) { return call == op ? error : 0; });
}

// Counts attempts, including those the rule failed.
int FaultFileSystem::count(FsOp op) const {
  std::lock_guard lock(mutex_);
  return counts_[static_cast<int>(op)];
}

std::vector<std::string> FaultFileSystem::renames() const {
  std::lock_guard lock(mutex_);
  return renames_;
}

int FaultFileSystem::check(FsOp op, const Path& path) {
  Rule rule;
  {
    std::lock_guard lock(mutex_);
    ++counts_[static_cast<int>(op)];
    // Copied under the lock but run after it, so a rule may itself call count or set_rule without
    // deadlock, and a slow rule does not hold up other threads.
    rule = rule_;
  }
  return rule ? rule(op, path) : 0;
}

// Returns from the method that uses it, so it has to come before any call to the base; a failed
// operation then has no effect on the target.
#define HD_FAULT_CHECK(op, path) \
  if (int error = check(op, path)) return path_error(path, error)

Result<FileInfo> FaultFileSystem::stat(const Path& path, FollowLinks follow) {
  HD_FAULT_CHECK(FsOp::Stat, path);
  return ForwardingFileSystem::stat(path, follow);
}

Result<std::unique_ptr<ReadableFile>> FaultFileSystem::open_read(const Path& path) {
  HD_FAULT_CHECK(FsOp::OpenRead, path);
  // The file is handed out unwrapped: a rule can fail the opening but not the reads that follow.
  return ForwardingFileSystem::open_read(path);
}

Result<std::unique_ptr<WritableFile>> FaultFileSystem::open_write(const Path& path) {
  HD_FAULT_CHECK(FsOp::OpenWrite, path);
  // If the target itself cannot open the file, its own error is returned and no wrapper is made.
  ASSIGN_OR_RETURN(std::unique_ptr<WritableFile> inner, ForwardingFileSystem::open_write(path));
  return std::unique_ptr<WritableFile>(new FaultWritableFile(*this, path, std::move(inner)));
}

Result<std::unique_ptr<WritableFile>> FaultFileSystem::open_update(const Path& path) {
  // Shares OpenWrite with open_write, so the two are counted and failed together.
  HD_FAULT_CHECK(FsOp::OpenWrite, path);
  ASSIGN_OR_RETURN(std::unique_ptr<WritableFile> inner, ForwardingFileSystem::open_update(path));
  return std::unique_ptr<WritableFile>(new FaultWritableFile(*this, path, std::move(inner)));
}

Status FaultFileSystem::create_directories(const Path& path) {
  HD_FAULT_CHECK(FsOp::CreateDirectories, path);
  return ForwardingFileSystem::create_directories(path);
}

Status FaultFileSystem::rename(const Path& from, const Path& to) {
  // The rule is shown the source path, so one that matches on the destination will not trigger.
  HD_FAULT_CHECK(FsOp::Rename, from);
  Status status = ForwardingFileSystem::rename(from, to);
  // Only renames that succeeded are listed. The lock is taken after the rename, so concurrent
  // renames may be listed in another order than they happened.
  if (status.ok()) {
    std::lock_guard lock(mutex_);
    renames_.push_back(from.string() + " -> " + to.string());
  }
  return status;
}

Status FaultFileSystem::link(const Path& existing, const Path& new_path) {
  // Here the rule is shown the name being created, not the existing file.
  HD_FAULT_CHECK(FsOp::Link, new_path);
  return ForwardingFileSystem::link(existing, new_path);
}

Status FaultFileSystem::remove(const Path& path) {
  HD_FAULT_CHECK(FsOp::Remove, path);
  return ForwardingFileSystem::remove(path);
}

Status FaultFileSystem::remove_all(const Path& path) {
  HD_FAULT_CHECK(FsOp::RemoveAll, path);
  return ForwardingFileSystem::remove_all(path);
}

Result<std::vector<std::string>> FaultFileSystem::list_directory(const Path& path) {
  HD_FAULT_CHECK(FsOp::ListDirectory, path);
  return ForwardingFileSystem::list_directory(path);
}

Status FaultFileSystem::sync_directory(const Path& path) {
  HD_FAULT_CHECK(FsOp::SyncDirectory, path);
  return ForwardingFileSystem::sync_directory(path);
}

Status FaultFileSystem::sync_volume(const Path& path) {
  HD_FAULT_CHECK(FsOp::SyncVolume, path);
  return ForwardingFileSystem::sync_volume(path);
}

Status FaultFileSystem::make_executable(const Path& path) {
  HD_FAULT_CHECK(FsOp::MakeExecutable, path);
  return ForwardingFileSystem::make_executable(path);
}

Result<std::uint64_t> FaultFileSystem::free_space(const Path& path) {
  HD_FAULT_CHECK(FsOp::FreeSpace, path);
  return ForwardingFileSystem::free_space(path);
}

Result<std::unique_ptr<NewFile>> FaultFileSystem::create_new(const Path& path, unsigned mode) {
  HD_FAULT_CHECK(FsOp::CreateNew, path);
  ASSIGN_OR_RETURN(std::unique_ptr<NewFile> inner, ForwardingFileSystem::create_new(path, mode));
  // The wrapper is what lets rules reach the new file's later append, set_mode and sync.
  return std::unique_ptr<NewFile>(new FaultNewFile(*this, path, std::move(inner)));
}

}  // namespace hd::testing
