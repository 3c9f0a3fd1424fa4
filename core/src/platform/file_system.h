// The file system as the core uses it. Every file operation of the core goes through
// `file_system()`, so tests can wrap the real one to inject faults (a failed write or
// rename, a full disk, a crash at a chosen step).
//
// Paths are std::filesystem::path; failures are `IoError`s carrying errno, whose message
// names the file first: "{path}: {system text} (os error N)", or "{from} to {to}: ..." for
// a rename or link (paths with control characters escaped). Files opened here name their
// path in every later failure too. Callers add what they were doing ("replace settings"),
// not the path again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.h"

namespace hd {

using Path = std::filesystem::path;

// Nanosecond times since 1970 need more than 64 bits.
__extension__ typedef unsigned __int128 Uint128;

enum class FileType { None, Regular, Directory, Symlink, Other };

struct FileInfo {
  FileType type = FileType::None;
  std::uint64_t size_bytes = 0;
  // Last-write time in nanoseconds since 1970; 0 for times before it.
  Uint128 mtime_ns = 0;
  // The disk space the file takes (less than its size when it has holes).
  std::uint64_t allocated_bytes = 0;
  // The number of names the file has (hard links).
  std::uint64_t links = 1;
};

enum class FollowLinks { Yes, No };

class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to `size` bytes; 0 at the end of the file.
  virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
  // Reads up to `size` bytes at `offset` without moving the position; 0 past the end.
  virtual Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size) = 0;
};

class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual Status append(std::string_view bytes) = 0;
  // Writes at `offset` without moving the position; several threads may write different
  // ranges of one file at once. Files from `open_write` and `open_update` support it.
  virtual Status write_at(std::uint64_t offset, std::string_view bytes);
  // Cuts or extends (with zeros) the file to `size` bytes.
  virtual Status set_size(std::uint64_t size);
  // Asks the system to start writing the file's data out now, without waiting for it;
  // a later `sync` then has less to wait for. Only a hint.
  virtual void start_writeback() {}
  // Forces the written bytes to stable storage.
  virtual Status sync() = 0;
  virtual Status close() = 0;
};

// A file made by `create_new`: written, then read back and finished before it is moved
// into place.
class NewFile : public ReadableFile {
 public:
  virtual Status append(std::string_view bytes) = 0;
  // The size of the file as the system holds it (fstat).
  virtual Result<std::uint64_t> size() = 0;
  // Sets the permission bits (fchmod).
  virtual Status set_mode(unsigned mode) = 0;
  // Forces data and metadata to stable storage (fsync).
  virtual Status sync() = 0;
  virtual Status close() = 0;
};

// Safe for concurrent use: any call may come from many threads at once (an install makes
// them from about 18), so an implementation, a test's fake included, keeps any state of
// its own behind its own lock. A file it opens may take `write_at` (of different ranges),
// `start_writeback` and `sync` from several threads at once; its other calls come from
// one thread at a time.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Metadata; a missing path is an error (ENOENT).
  virtual Result<FileInfo> stat(const Path& path, FollowLinks follow) = 0;
  // Opens a regular file (after links) for reading; anything else fails (EISDIR for a
  // folder, EINVAL otherwise) without waiting, so a FIFO planted in a folder cannot hang
  // a reader.
  virtual Result<std::unique_ptr<ReadableFile>> open_read(const Path& path) = 0;
  // Creates or truncates.
  virtual Result<std::unique_ptr<WritableFile>> open_write(const Path& path) = 0;
  // Creates, or opens keeping the content: for files written at offsets and resumed.
  virtual Result<std::unique_ptr<WritableFile>> open_update(const Path& path);
  // Creates the folder and every missing ancestor; an existing folder is fine.
  virtual Status create_directories(const Path& path) = 0;
  // Renames, replacing an existing target file.
  virtual Status rename(const Path& from, const Path& to) = 0;
  // Gives the file at `existing` the second name `new_path` (a hard link); EEXIST when
  // `new_path` exists. File systems without such links fail it.
  virtual Status link(const Path& existing, const Path& new_path);
  // Removes a file, a link (not its target) or an empty folder.
  virtual Status remove(const Path& path) = 0;
  // Removes a tree without following links; a missing path is fine.
  virtual Status remove_all(const Path& path) = 0;
  // The names in a folder, without "." and "..".
  virtual Result<std::vector<std::string>> list_directory(const Path& path) = 0;
  // Forces a folder's entries (renames, new files) to stable storage.
  //
  // Callers ignore its failure, whatever the error, and that is decided here alone: a
  // folder is flushed after a change that is already done and seen by every reader, so
  // failing then would report as failed a change that took effect, and undoing it would
  // be no safer. All a failed flush costs is that a power cut may still undo the change;
  // some file systems refuse to flush a folder at all (EINVAL) and promise no more anyway.
  virtual Status sync_directory(const Path& path) = 0;
  // Forces everything written to the volume that holds `path` to stable storage (see
  // `sync_volume`). File systems that cannot fail it (ENOTSUP), and callers flush file by
  // file instead.
  virtual Status sync_volume(const Path& path);
  // Sets the owner's execute bit.
  virtual Status make_executable(const Path& path) = 0;
  // Free bytes for an unprivileged user on the volume that holds `path`.
  virtual Result<std::uint64_t> free_space(const Path& path) = 0;
  // Creates `path`, which must not exist (not even as a link: EEXIST), with permission
  // bits `mode`, open for writing and reading, closed on exec.
  virtual Result<std::unique_ptr<NewFile>> create_new(const Path& path, unsigned mode) = 0;
};

// The failure of a call on `path` (or of a rename or link from `from` to `to`) with errno
// `code`, in the form every `FileSystem` gives it, fakes included.
Error path_error(const Path& path, int code);
Error paths_error(const Path& from, const Path& to, int code);

// The file system in use: the real one unless a test installed another.
FileSystem& file_system();
FileSystem& real_file_system();

// Installs `replacement` for the lifetime of the object (tests only). The swap itself is
// atomic, but a call already under way keeps the file system it started with: install it
// before the work it should see starts, and end it after that work is over.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem& replacement);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

// Reads a whole file through `file_system()`. A file longer than `max_bytes` fails with
// "{path} is larger than {max_bytes} bytes", before more than that is held in memory; a
// failed allocation fails with "out of memory reading {path}".
Result<std::string> read_file(const Path& path, std::uint64_t max_bytes);
// The same without a size cap, for files the launcher wrote itself.
Result<std::string> read_file(const Path& path);

// Fails with ENAMETOOLONG when no file or folder could have `path`: it is longer than a
// path may be, or one of its pieces longer than a name may be. For checking before
// folders are made on the way to it, so that none is left behind.
Status check_path_length(const Path& path);

int current_process_id();
// True while a process of that id exists (whoever owns it).
bool process_exists(int pid);

// The `/proc/{pid}/stat` line of a process, empty when there is none. Read with plain
// reads: a process that ends meanwhile fails the read (ESRCH), which a stream throws for.
std::string process_stat_line(int pid);

}  // namespace hd
