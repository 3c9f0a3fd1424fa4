// One run at a time on an install folder. Every operation that changes one (install,
// verify, rollback, uninstall, the recovery of an interrupted swap) holds an exclusive lock
// on `.launcher/folder.lock` for its whole length (the file exists only meanwhile), so the
// windowed program and the console tool, or two of either, never work on one folder at
// once: the second is refused at once and changes nothing. The system drops the lock when
// its holder ends, however it ends, so a killed run never leaves the folder locked.
//
// Taking the lock also puts `.launcher` in order: an entry that is not what the layout
// says (a link, a file where a folder belongs, a special file) is removed as itself,
// never followed, before anything reads or writes through it. A plain file named
// `previous` stays, for the rollback to report; the install replaces it.
#pragma once

#include <memory>

#include "errors/result.h"
#include "install/manifest.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"

namespace hd {

enum class LauncherFolder {
  Create,  // made when missing, with the install folder and those above it: the install
  // Made when missing only in an install folder that is there; none is made without it:
  // the verify
  InFolder,
  IfPresent,  // a folder without one has nothing to guard (rollback, uninstall, recovery)
};

class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(FolderLock&&) = default;
  FolderLock& operator=(FolderLock&&) = default;

  // False when the folder had no `.launcher` (with `LauncherFolder::IfPresent`), or no
  // install folder was there (with `LauncherFolder::InFolder`).
  bool held() const { return lock_ != nullptr; }
  // Whether taking the lock made `.launcher`.
  bool made_launcher() const { return made_launcher_; }
  // Lets go before the end of the object's life (removing the lock file): for the
  // uninstall, which then removes `.launcher` itself.
  void release() { lock_.reset(); }

 private:
  friend Result<FolderLock> lock_install_folder(const Path& install_dir, LauncherFolder mode);
  std::unique_ptr<FileLock> lock_;
  bool made_launcher_ = false;
};

// Takes the folder's lock. Once it holds the lock file (a file of one name), the holder
// writes a note naming itself into it: a lock file found held with a second name is
// refused only while that note is a live run's, and otherwise replaced by a fresh file,
// as another program's lock that only shares the name.
//
// Fails with "The install folder {folder} is being changed by another program. Try again
// when it has finished." when another run holds it, and with the system's error when
// `.launcher` cannot be made or an entry that does not belong cannot be removed.
Result<FolderLock> lock_install_folder(const Path& install_dir, LauncherFolder mode);

// Whether the folder `lock` guards (a held lock) holds something of the game to verify:
// its index, the journal of a swap under way, or any file at a path of `manifest` (a game
// taken over from the earlier launcher, or one whose `.launcher` was lost). Read again
// once the lock is held, as an uninstall may have finished in between. Fails closed: a
// failure to look counts as nothing there.
bool holds_game(const Path& install_dir, const FolderLock& lock, const Manifest& manifest);

// `recover_swap` under the folder's lock: the windowed program's start-up recovery.
Status recover_install_folder(const Path& install_dir);

}  // namespace hd
