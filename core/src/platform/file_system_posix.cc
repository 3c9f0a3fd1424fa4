/*
 * Carries out the core's file operations with POSIX and Linux system calls and turns failed calls
 * on a path into errors that name it. `file_system()` hands out either the real implementation or
 * the replacement held in one atomic pointer; its open calls return file objects that own a
 * descriptor and close it when destroyed. Those objects share the retrying read and write helpers
 * at the top. Whole-file reading goes through the replaceable interface, while the path length
 * check and the process queries at the end do not touch it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "encoding/unicode.h"
#include "platform/file_system.h"
#include "platform/volume_sync.h"

namespace hd {
namespace {

// Writes at the file position, or at `offset` when one is given.
Status write_all(int fd, const Path& path, std::string_view bytes,
                 std::optional<std::uint64_t> offset = {}) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  // A call may take only part of the bytes, so the rest is sent from where it stopped. With 10
  // bytes at offset 100 and 4 written, the next call sends 6 at offset 104. Empty input makes no
  // system call and succeeds.
  while (left > 0) {
    ssize_t wrote =
        offset ? ::pwrite(fd, data, left, static_cast<off_t>(*offset)) : ::write(fd, data, left);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return path_error(path, errno);
    }
    data += wrote;
    left -= static_cast<std::size_t>(wrote);
    if (offset) *offset += static_cast<std::uint64_t>(wrote);
  }
  return {};
}

// Reads at the file position, or at `offset` when one is given.
Result<std::size_t> read_some(int fd, const Path& path, char* buffer, std::size_t size,
                              std::optional<std::uint64_t> offset = {}) {
  // Only interruption by a signal is retried. A short count is handed back as it is, so callers
  // that want more must read again until they get 0.
  while (true) {
    ssize_t got =
        offset ? ::pread(fd, buffer, size, static_cast<off_t>(*offset)) : ::read(fd, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return path_error(path, errno);
  }
}

// Closes `fd` once; later calls, and the destructor, find it closed.
Status close_once(int& fd, const Path& path) {
  // The caller's descriptor is cleared before closing, so a failed close is not tried twice: Linux
  // has freed the number by then, and another thread may already have been given it.
  int closing = fd;
  fd = -1;
  if (closing >= 0 && ::close(closing) != 0) return path_error(path, errno);
  return {};
}

// Opens `path` (the working folder when empty) for reading and runs `sync` on it.
Status sync_opened(const Path& path, int flags, int (*sync)(int)) {
  int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return path_error(path, errno);
  int rc = sync(fd);
  int error = errno;
  ::close(fd);
  if (rc != 0) return path_error(path, error);
  return {};
}

class PosixReadableFile final : public ReadableFile {
 public:
  PosixReadableFile(int fd, Path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixReadableFile() override { ::close(fd_); }

  Result<std::size_t> read(char* buffer, std::size_t size) override {
    return read_some(fd_, path_, buffer, size);
  }

  Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
    return read_some(fd_, path_, buffer, size, offset);
  }

 private:
  int fd_;
  Path path_;
};

class PosixWritableFile final : public WritableFile {
 public:
  PosixWritableFile(int fd, Path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixWritableFile() override {
    // `fd_` is -1 once `close` was called. A failure to close here is lost, so a writer that must
    // know calls `close` itself first.
    if (fd_ >= 0) ::close(fd_);
  }

  Status append(std::string_view bytes) override { return write_all(fd_, path_, bytes); }

  Status write_at(std::uint64_t offset, std::string_view bytes) override {
    return write_all(fd_, path_, bytes, offset);
  }

  Status set_size(std::uint64_t size) override {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return path_error(path_, errno);
    return {};
  }

  // Offset 0 with length 0 covers the file from its start to its end. The result is dropped since
  // this is a hint and makes nothing durable; `sync` does that.
  void start_writeback() override { (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE); }

  Status sync() override {
    if (::fdatasync(fd_) != 0) return path_error(path_, errno);
    return {};
  }

  Status close() override { return close_once(fd_, path_); }

 private:
  int fd_;
  Path path_;
};

class PosixNewFile final : public NewFile {
 public:
  PosixNewFile(int fd, Path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixNewFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // Reads move the same file position that `append` writes at, so reading right after appending to
  // a fresh file gives 0 bytes; `read_at` with offset 0 sees the content from the start.
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    return read_some(fd_, path_, buffer, size);
  }

  Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
    return read_some(fd_, path_, buffer, size, offset);
  }

  Status append(std::string_view bytes) override { return write_all(fd_, path_, bytes); }

  Result<std::uint64_t> size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return path_error(path_, errno);
    return static_cast<std::uint64_t>(st.st_size);
  }

  Status set_mode(unsigned mode) override {
    if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) return path_error(path_, errno);
    return {};
  }

  Status sync() override {
    // Unlike the `fdatasync` of `PosixWritableFile`, this also flushes the permission bits given
    // by `set_mode`.
    if (::fsync(fd_) != 0) return path_error(path_, errno);
    return {};
  }

  Status close() override { return close_once(fd_, path_); }

 private:
  int fd_;
  Path path_;
};

FileType type_of(mode_t mode) {
  if (S_ISREG(mode)) return FileType::Regular;
  if (S_ISDIR(mode)) return FileType::Directory;
  if (S_ISLNK(mode)) return FileType::Symlink;
  return FileType::Other;
}

class PosixFileSystem final : public FileSystem {
 public:
  Result<FileInfo> stat(const Path& path, FollowLinks follow) override {
    struct stat st {};
    int rc = follow == FollowLinks::Yes ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return path_error(path, errno);
    FileInfo info;
    info.type = type_of(st.st_mode);
    info.size_bytes = static_cast<std::uint64_t>(st.st_size);
    info.allocated_bytes = static_cast<std::uint64_t>(st.st_blocks) * 512;
    info.links = static_cast<std::uint64_t>(st.st_nlink);
    // Earlier times stay 0, as a negative second count would turn into a huge unsigned number. 2 s
    // and 5 ns give 2000000005.
    if (st.st_mtim.tv_sec >= 0) {
      info.mtime_ns = static_cast<Uint128>(st.st_mtim.tv_sec) * 1000000000u +
                      static_cast<Uint128>(st.st_mtim.tv_nsec);
    }
    return info;
  }

  Result<std::unique_ptr<ReadableFile>> open_read(const Path& path) override {
    // Not blocking, so that opening a FIFO returns at once; only then is the type known.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return path_error(path, errno);
    struct stat st {};
    int error = ::fstat(fd, &st) != 0  ? errno
                : S_ISDIR(st.st_mode)  ? EISDIR
                : !S_ISREG(st.st_mode) ? EINVAL
                                       : 0;
    // Regular files are read in ordinary blocking mode, so the flag needed for the open is cleared
    // again.
    if (error == 0 && ::fcntl(fd, F_SETFL, 0) != 0) error = errno;
    if (error != 0) {
      ::close(fd);
      return path_error(path, error);
    }
    return std::unique_ptr<ReadableFile>(new PosixReadableFile(fd, path));
  }

  Result<std::unique_ptr<WritableFile>> open_write(const Path& path) override {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return path_error(path, errno);
    return std::unique_ptr<WritableFile>(new PosixWritableFile(fd, path));
  }

  Result<std::unique_ptr<WritableFile>> open_update(const Path& path) override {
    // No O_TRUNC here: bytes from an earlier run stay, so ranges already written can be kept.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return path_error(path, errno);
    return std::unique_ptr<WritableFile>(new PosixWritableFile(fd, path));
  }

  Status create_directories(const Path& path) override {
    // Over the lexically normal path, deepest folder first: several threads may create
    // the same folders at once, and "." or empty pieces must not reach the system.
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // By now "a/./b//" has become "a/b". For the empty path, the working folder and the root there
    // is nothing to make.
    if (text.empty() || text == "." || text == "/") return {};
    // Else the folders above the piece that is too long would be made and left.
    RETURN_IF_ERROR(check_path_length(text));
    return make_folder(text);
  }

  // Tries the whole path first and climbs only on ENOENT, so one call is enough when just the last
  // folder is missing. For "a/b/c" with only "a" present, the first `mkdir` fails, the nested call
  // makes "a/b", and the second `mkdir` makes "a/b/c".
  static Status make_folder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0755) == 0) return {};
    int error = errno;
    if (error == ENOENT) {
      std::size_t slash = folder.rfind('/');
      if (slash != std::string::npos && slash > 0) {
        RETURN_IF_ERROR(make_folder(folder.substr(0, slash)));
        if (::mkdir(folder.c_str(), 0755) == 0) return {};
        error = errno;
      }
    }
    if (error != EEXIST) return path_error(folder, error);
    // Made by another thread, or there before; a link to a folder counts as one.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return path_error(folder, EEXIST);
    }
    return {};
  }

  Status rename(const Path& from, const Path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return paths_error(from, to, errno);
    return {};
  }

  Status link(const Path& existing, const Path& new_path) override {
    if (::link(existing.c_str(), new_path.c_str()) != 0) {
      return paths_error(existing, new_path, errno);
    }
    return {};
  }

  Status remove(const Path& path) override {
    if (::remove(path.c_str()) != 0) return path_error(path, errno);
    return {};
  }

  Status remove_all(const Path& path) override {
    // std::filesystem::remove_all removes links themselves, never what they point to.
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error) return path_error(path, error.value());
    return {};
  }

  Result<std::vector<std::string>> list_directory(const Path& path) override {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return path_error(path, errno);
    std::vector<std::string> names;
    // `readdir` returns null both at the end and on failure; errno, cleared beforehand, tells the
    // two apart.
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    int error = errno;
    ::closedir(dir);
    if (error != 0) return path_error(path, error);
    return names;
  }

  Status sync_directory(const Path& path) override {
    return sync_opened(path, O_DIRECTORY, ::fsync);
  }

  Status sync_volume(const Path& path) override { return sync_opened(path, 0, ::syncfs); }

  Status make_executable(const Path& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return path_error(path, errno);
    // The mask drops the file type bits and keeps the rest, so 0644 becomes 0744.
    if (::chmod(path.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0) {
      return path_error(path, errno);
    }
    return {};
  }

  Result<std::uint64_t> free_space(const Path& path) override {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return path_error(path, errno);
    // `f_bavail` leaves out blocks reserved for root and counts in `f_frsize` units: 1000 of 4096
    // bytes are 4096000.
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
  }

  Result<std::unique_ptr<NewFile>> create_new(const Path& path, unsigned mode) override {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode));
    if (fd < 0) return path_error(path, errno);
    // The process's umask must not widen or narrow what the caller asked for.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
      // The error is built before the clean-up calls can change errno. The name was made by this
      // call, so removing it leaves no file with the wrong mode behind.
      Error error = path_error(path, errno);
      ::close(fd);
      ::unlink(path.c_str());
      return error;
    }
    return std::unique_ptr<NewFile>(new PosixNewFile(fd, path));
  }
};

std::atomic<FileSystem*> current{nullptr};

Error named_error(const std::string& what, int code) {
  return io_error(code, escape_control_characters(what) + ": " + errno_error(code).message());
}

}  // namespace

Error path_error(const Path& path, int code) { return named_error(path.string(), code); }

Error paths_error(const Path& from, const Path& to, int code) {
  return named_error(from.string() + " to " + to.string(), code);
}

// Defaults for implementations without these operations: a simple fake need not define them, and
// callers get ENOTSUP. With no path to hand, the two file versions give the bare system error.
Status WritableFile::write_at(std::uint64_t, std::string_view) { return errno_error(ENOTSUP); }
Status WritableFile::set_size(std::uint64_t) { return errno_error(ENOTSUP); }
Result<std::unique_ptr<WritableFile>> FileSystem::open_update(const Path& path) {
  return path_error(path, ENOTSUP);
}
Status FileSystem::link(const Path& existing, const Path& new_path) {
  return paths_error(existing, new_path, ENOTSUP);
}

Status FileSystem::sync_volume(const Path& path) { return path_error(path, ENOTSUP); }

Status sync_volume(const Path& path) { return file_system().sync_volume(path); }

FileSystem& real_file_system() {
  static PosixFileSystem instance;
  return instance;
}

FileSystem& file_system() {
  FileSystem* installed = current.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : real_file_system();
}

// The former pointer is kept, so replacements nest: with A installed and then B, ending B brings A
// back. They must end in that reverse order.
ScopedFileSystem::ScopedFileSystem(FileSystem& replacement)
    : previous_(current.exchange(&replacement)) {}

ScopedFileSystem::~ScopedFileSystem() { current.store(previous_); }

Result<std::string> read_file(const Path& path, std::uint64_t max_bytes) {
  auto too_large = [&] {
    return Error(escape_control_characters(path.string()) + " is larger than " +
                 std::to_string(max_bytes) + " bytes");
  };
  // Refused before a byte is read; the reading below still stops at the limit for a file
  // that grows meanwhile.
  if (Result<FileInfo> info = file_system().stat(path, FollowLinks::Yes);
      info.ok() && info->size_bytes > max_bytes) {
    return too_large();
  }
  ASSIGN_OR_RETURN(std::unique_ptr<ReadableFile> file, file_system().open_read(path));
  std::string content;
  char buffer[65536];
  try {
    while (true) {
      ASSIGN_OR_RETURN(std::size_t got, file->read(buffer, sizeof buffer));
      if (got == 0) break;
      // `content` never exceeds `max_bytes`, so the subtraction cannot wrap, whereas adding the
      // sizes could. With a limit of 100000 and 65536 bytes held, a further 34464 fit and 34465
      // fail.
      if (got > max_bytes - content.size()) return too_large();
      content.append(buffer, got);
    }
  } catch (const std::bad_alloc&) {
    return Error("out of memory reading " + escape_control_characters(path.string()));
  }
  return content;
}

Result<std::string> read_file(const Path& path) {
  return read_file(path, std::numeric_limits<std::uint64_t>::max());
}

Status check_path_length(const Path& path) {
  const std::string& text = path.native();
  // PATH_MAX counts the closing zero byte and NAME_MAX does not, hence `>=` here and `>` below:
  // with Linux's 4096 and 255, a path of 4095 bytes and a name of 255 still pass.
  if (text.size() >= PATH_MAX) return errno_error(ENAMETOOLONG);
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t slash = text.find('/', start);
    // The last piece has no slash after it and ends with the text; `start` then becomes one past
    // the size, which stops the loop.
    if (slash == std::string::npos) slash = text.size();
    if (slash - start > NAME_MAX) return errno_error(ENAMETOOLONG);
    start = slash + 1;
  }
  return {};
}

int current_process_id() { return static_cast<int>(::getpid()); }

bool process_exists(int pid) {
  // Zero and negative ids address process groups in `kill`, not one process.
  if (pid <= 0) return false;
  // Signal 0 sends nothing and only checks; EPERM means the process exists but belongs to someone
  // else.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  // An ended process nobody has reaped yet runs no more; one whose line cannot be read
  // is taken to run.
  std::string stat = process_stat_line(pid);
  // The command name sits in parentheses and may itself hold spaces or ")", so the last one is
  // searched for. In "42 (a) b) S 1" it is followed by a space and the state S.
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return true;
  char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

std::string process_stat_line(int pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[4096];
  // A process that ended after the open makes the read fail, which gives an empty string just as a
  // missing process does.
  ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

}  // namespace hd
