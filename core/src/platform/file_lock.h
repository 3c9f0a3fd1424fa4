// Exclusive advisory locks on lock files, for keeping two runs (in one process or in
// two) off the same folder. The system drops a lock when its holder closes it or ends,
// however it ends, so a killed process never leaves a lock behind.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "errors/result.h"
#include "platform/file_system.h"

namespace hd {

// Held until destroyed, which also removes the lock file: it exists only while held (or
// after its holder was killed, when it is free to be taken again).
class FileLock {
 public:
  virtual ~FileLock() = default;
  // How many names the locked file has now; 0 when that cannot be told.
  virtual std::uint64_t links() const = 0;
  // Replaces what the file holds with `note` (who holds it), for others to read with
  // `remove_lock_file_if`.
  virtual Status write_note(std::string_view note) = 0;
};

// Takes the lock on `path` without waiting, creating the file when it is missing and
// never opening it through a link. Fails with EWOULDBLOCK while any other open of the
// file holds it, in this process too; otherwise with the system's error. A lock file
// removed (or replaced) while it was being locked is opened again, so the holder's
// removal of the file as it lets go never lets two holders share it.
// Goes to the real file system whatever `file_system()` is.
Result<std::unique_ptr<FileLock>> lock_file(const Path& path);

// A lock file someone holds, as read without taking it.
struct LockFileNote {
  std::string text;  // its first 4 KiB
  std::uint64_t links = 0;
};

// For a lock file another open holds: removes the name `path` when `replace` says so of
// what the file holds, so that the next `lock_file` makes a fresh file. The look and the
// removal happen under an exclusive lock on the file's folder, so two callers replacing
// one file never remove the fresh file the other made. True when the name was removed,
// is gone, or names a file no one holds now (worth another `lock_file`); false when it
// stays held, or another caller is replacing it meanwhile. Otherwise the system's error.
Result<bool> remove_lock_file_if(const Path& path,
                                 const std::function<bool(const LockFileNote&)>& replace);

}  // namespace hd
