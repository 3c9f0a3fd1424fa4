// Bases for file-system fakes: each passes every call to a target, so that a fake
// overrides only the calls it changes and calls the base for the rest of the work.
// They hold no state of their own, so they are as safe for concurrent use as the target.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace hd::testing {

// Hands each operation to the same one on the target, whose result comes back unchanged. A call
// the target makes on itself stays inside the target and does not reach an override in a derived
// fake. The target is held by reference and not owned, so it must outlive this object.
class ForwardingFileSystem : public FileSystem {
 public:
  // Without an argument the calls reach the real disk. Passing another fake stacks the two, with
  // this one asked first.
  explicit ForwardingFileSystem(FileSystem& target = real_file_system()) : target_(target) {}

  // Lets a test or a derived fake work on the target directly, past the overrides.
  FileSystem& target() const { return target_; }

  Result<FileInfo> stat(const Path& path, FollowLinks follow) override {
    return target_.stat(path, follow);
  }
  Result<std::unique_ptr<ReadableFile>> open_read(const Path& path) override {
    return target_.open_read(path);
  }
  // The file comes back as the target made it. A fake that wants to see the writes has to override
  // this and open_update, and wrap the result.
  Result<std::unique_ptr<WritableFile>> open_write(const Path& path) override {
    return target_.open_write(path);
  }
  Result<std::unique_ptr<WritableFile>> open_update(const Path& path) override {
    return target_.open_update(path);
  }
  Status create_directories(const Path& path) override { return target_.create_directories(path); }
  Status rename(const Path& from, const Path& to) override { return target_.rename(from, to); }
  Status link(const Path& existing, const Path& new_path) override {
    return target_.link(existing, new_path);
  }
  Status remove(const Path& path) override { return target_.remove(path); }
  Status remove_all(const Path& path) override { return target_.remove_all(path); }
  Result<std::vector<std::string>> list_directory(const Path& path) override {
    return target_.list_directory(path);
  }
  Status sync_directory(const Path& path) override { return target_.sync_directory(path); }
  Status sync_volume(const Path& path) override { return target_.sync_volume(path); }
  Status make_executable(const Path& path) override { return target_.make_executable(path); }
  Result<std::uint64_t> free_space(const Path& path) override { return target_.free_space(path); }
  // As with the other opening calls, later operations on the file bypass the fake unless it wraps
  // what is returned.
  Result<std::unique_ptr<NewFile>> create_new(const Path& path, unsigned mode) override {
    return target_.create_new(path, mode);
  }

 private:
  FileSystem& target_;
};

// The same for the files a fake hands out in place of the target's: each wraps one.
class ForwardingReadableFile : public ReadableFile {
 public:
  // Takes ownership of the file, which must not be null: the methods use it without checking.
  explicit ForwardingReadableFile(std::unique_ptr<ReadableFile> target)
      : target_(std::move(target)) {}
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    return target_->read(buffer, size);
  }
  // Forwarded separately from read, so a fake that changes what is read has to override both.
  Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
    return target_->read_at(offset, buffer, size);
  }

 protected:
  // Protected, so a derived fake can reach the wrapped file while its users cannot go around the
  // overrides.
  ReadableFile& target() { return *target_; }

 private:
  std::unique_ptr<ReadableFile> target_;
};

// Destroying the wrapper destroys the wrapped file but calls neither sync nor close first; what
// happens to an unclosed file is up to the target.
class ForwardingWritableFile : public WritableFile {
 public:
  explicit ForwardingWritableFile(std::unique_ptr<WritableFile> target)
      : target_(std::move(target)) {}
  Status append(std::string_view bytes) override { return target_->append(bytes); }
  // Does not pass through append, so a fake that watches or fails writes needs both overrides.
  Status write_at(std::uint64_t offset, std::string_view bytes) override {
    return target_->write_at(offset, bytes);
  }
  Status set_size(std::uint64_t size) override { return target_->set_size(size); }
  // Returns nothing, so a fake cannot report a failure here; sync and close can.
  void start_writeback() override { target_->start_writeback(); }
  Status sync() override { return target_->sync(); }
  Status close() override { return target_->close(); }

 protected:
  WritableFile& target() { return *target_; }

 private:
  std::unique_ptr<WritableFile> target_;
};

// Covers reading as well as writing on one file. The ownership rules are those of the other
// wrappers: one non-null target, released with the wrapper.
class ForwardingNewFile : public NewFile {
 public:
  explicit ForwardingNewFile(std::unique_ptr<NewFile> target) : target_(std::move(target)) {}
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    return target_->read(buffer, size);
  }
  Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
    return target_->read_at(offset, buffer, size);
  }
  Status append(std::string_view bytes) override { return target_->append(bytes); }
  Result<std::uint64_t> size() override { return target_->size(); }
  // A mode change made through the open file comes here, not through the file system's own
  // methods, so a fake has to wrap the file to see it.
  Status set_mode(unsigned mode) override { return target_->set_mode(mode); }
  Status sync() override { return target_->sync(); }
  Status close() override { return target_->close(); }

 protected:
  NewFile& target() { return *target_; }

 private:
  std::unique_ptr<NewFile> target_;
};

}  // namespace hd::testing
