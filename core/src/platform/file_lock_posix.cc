#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace hd
