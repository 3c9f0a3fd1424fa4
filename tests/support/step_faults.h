// Failing or killing a process at the nth file operation that changes something, for
// tests that must see every state an interruption can leave.
#pragma once

#include <signal.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string_view>

#include "support/fault_file_system.h"

namespace hd::testing {

// The file operations that change something: the steps a crash can fall between.
inline bool is_step(FsOp op) {
  switch (op) {
    case FsOp::CreateDirectories:
    case FsOp::Rename:
    case FsOp::Remove:
    case FsOp::RemoveAll:
    case FsOp::OpenWrite:
    case FsOp::Append:
    case FsOp::Sync:
    case FsOp::SyncDirectory:
      return true;
    default:
      return false;
  }
}

enum class StepAction { Count, Fail, Kill };

// A rule that counts steps and fails (EIO) or kills the process at step `at`.
inline FaultFileSystem::Rule step_rule(StepAction action, int at, std::shared_ptr<int> counter) {
  // The install works from several threads at once (flushes, the swap's folders): the
  // steps are counted one at a time.
  auto counting = std::make_shared<std::mutex>();
  return [=](FsOp op, const Path&) {
    if (!is_step(op)) return 0;
    {
      std::lock_guard lock(*counting);
      if (++*counter != at) return 0;
    }
    if (action == StepAction::Kill) ::raise(SIGKILL);
    return action == StepAction::Fail ? EIO : 0;
  };
}

// The fault layer with syncs that only count: these tests stop the process, never the
// machine, so forcing data to disk would only make them slow.
class CrashOnlyFileSystem : public FaultFileSystem {
 public:
  Result<std::unique_ptr<WritableFile>> open_write(const Path& path) override {
    ASSIGN_OR_RETURN(std::unique_ptr<WritableFile> inner, FaultFileSystem::open_write(path));
    return std::unique_ptr<WritableFile>(new File(*this, path, std::move(inner)));
  }
  Status sync_directory(const Path& path) override {
    if (int error = check(FsOp::SyncDirectory, path)) return errno_error(error);
    return {};
  }

 private:
  // Wraps the fault layer's own file, which counts and fails the calls; only its sync
  // stops short of the device.
  class File final : public ForwardingWritableFile {
   public:
    File(CrashOnlyFileSystem& owner, Path path, std::unique_ptr<WritableFile> inner)
        : ForwardingWritableFile(std::move(inner)), owner_(owner), path_(std::move(path)) {}
    Status sync() override {
      if (int error = owner_.check(FsOp::Sync, path_)) return errno_error(error);
      return {};
    }

   private:
    CrashOnlyFileSystem& owner_;
    Path path_;
  };
};

}  // namespace hd::testing
