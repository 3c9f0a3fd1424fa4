#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_lock.h"

namespace hd {
namespace {

// flock, not fcntl: its locks belong to the open file, so two opens in one process
// exclude each other as two processes do.
class FlockedFile final : public FileLock {
 public:
  FlockedFile(int fd, Path path) : fd_(fd), path_(std::move(path)) {}
  ~FlockedFile() override {
    // Removed while still held: whoever opened it meanwhile finds it gone once it gets
    // the lock, and opens the path again (below).
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd_, &opened) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
      ::unlink(path_.c_str());
    }
    ::close(fd_);
  }
  std::uint64_t links() const override {
    struct stat opened {};
    return ::fstat(fd_, &opened) == 0 ? static_cast<std::uint64_t>(opened.st_nlink) : 0;
  }
  Status write_note(std::string_view note) override {
    if (::ftruncate(fd_, 0) != 0) return errno_error();
    std::size_t done = 0;
    while (done < note.size()) {
      ssize_t wrote =
          ::pwrite(fd_, note.data() + done, note.size() - done, static_cast<off_t>(done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return errno_error(wrote < 0 ? errno : EIO);
      done += static_cast<std::size_t>(wrote);
    }
    return {};
  }

 private:
  int fd_;
  Path path_;
};

}  // namespace

Result<std::unique_ptr<FileLock>> lock_file(const Path& path) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return errno_error();
    auto fail = [fd](int error) {
      ::close(fd);
      return errno_error(error);
    };
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return fail(errno);
    if (!S_ISREG(opened.st_mode)) return fail(EINVAL);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EINTR) return fail(errno);
    }
    // The file may have been removed by the holder that let go just now.
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
      return std::unique_ptr<FileLock>(new FlockedFile(fd, path));
    }
    ::close(fd);
  }
  return errno_error(EAGAIN);
}

namespace {

// Closes the descriptor however the caller returns.
struct ClosedAtEnd {
  int fd;
  ~ClosedAtEnd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<bool> remove_lock_file_if(const Path& path,
                                 const std::function<bool(const LockFileNote&)>& replace) {
  ClosedAtEnd folder{
      ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (folder.fd < 0) return errno_error();
  if (::flock(folder.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK || errno == EINTR) return false;
    return errno_error();
  }
  ClosedAtEnd file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) {
    if (errno == ENOENT) return true;
    return errno_error();
  }
  struct stat opened {};
  if (::fstat(file.fd, &opened) != 0) return errno_error();
  if (!S_ISREG(opened.st_mode)) return errno_error(EINVAL);
  // Free by now: the caller's next try takes it as any free lock file.
  if (::flock(file.fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK) return errno_error();
  LockFileNote note;
  note.links = static_cast<std::uint64_t>(opened.st_nlink);
  char buffer[4096];
  ssize_t got = 0;
  do {
    got = ::pread(file.fd, buffer, sizeof buffer, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return errno_error();
  note.text.assign(buffer, static_cast<std::size_t>(got));
  if (!replace(note)) return false;
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0)
    return errno == ENOENT ? Result<bool>(true) : errno_error();
  if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) return true;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno_error();
  return true;
}

}  // namespace hd
