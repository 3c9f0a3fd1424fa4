// The launcher's working folder inside every install folder, `.launcher`, and its
// entries. The functions only form paths; they touch nothing.
#pragma once

#include <cstdint>

#include "errors/result.h"
#include "install/manifest.h"
#include "platform/file_system.h"

namespace hd {

inline constexpr const char* kLauncherDirName = ".launcher";
inline constexpr const char* kInstallIndexName = "install.json";
inline constexpr const char* kInstallStampName = "install-build.json";
inline constexpr const char* kSwapJournalName = "swap-journal.json";
inline constexpr const char* kStagingDirName = "staging";
inline constexpr const char* kPreviousDirName = "previous";
inline constexpr const char* kPreviousIndexName = "previous-install.json";
inline constexpr const char* kPreviousOutsideName = "previous-outside.json";
inline constexpr const char* kChunksDirName = "chunks";
inline constexpr const char* kPrereqsDoneName = "prereqs-done";
inline constexpr const char* kFolderLockName = "folder.lock";

// The most that is read of install.json, its kept older copy or the journal. Each holds
// one manifest, whose JSON is at most three quarters of the largest manifest reply (it
// arrives in Base64), and per file an entry no longer than the manifest's own: twice the
// reply is beyond any real one. Reading one costs about three times its size in memory,
// so a file planted in their place must not be allowed more.
inline constexpr std::uint64_t kMaxLauncherRecordBytes = 2 * kMaxManifestBytes;

Path launcher_dir(const Path& install_dir);
// The install index of the build in the folder.
Path install_index_path(const Path& install_dir);
// The installed build with install.json's size and time, for a quick look at the build.
Path install_stamp_path(const Path& install_dir);
// The journal of a swap in progress; present only until the swap completes.
Path swap_journal_path(const Path& install_dir);
// The new build's files, at their manifest paths, while an update is prepared.
Path staging_dir(const Path& install_dir);
// The files the last swap replaced or removed, kept for a rollback.
Path previous_dir(const Path& install_dir);
// The install index of the build the previous folder belongs to, kept beside it by the
// swap that filled it. A previous folder without it (made by an earlier version) holds
// only files.
Path previous_index_path(const Path& install_dir);
// The record of the previous folder's files that came from folders links name
// (outside_moves.h); it goes wherever the previous folder goes.
Path previous_outside_path(const Path& install_dir);
// Where an earlier version kept downloaded chunks, named by their keys. Nothing makes it
// now; an install reads one it finds and removes it once the install succeeds.
Path chunks_dir(const Path& install_dir);
// Marker of the prerequisites that ran.
Path prereqs_done_path(const Path& install_dir);
// The lock file of the run working on the folder (folder_lock.h).
Path folder_lock_path(const Path& install_dir);

// Removes what an abandoned run left in the staging folder. Call it only after
// `recover_swap` succeeded: before that, staged files may be the rest of a swap.
// A missing folder is fine; fails with the system's error.
Status clear_staging(const Path& install_dir);

// Removes the temporary files of `write_file_atomic` for install.json and the journal that
// a killed process left in `.launcher`. Call it only after `recover_swap` succeeded.
// Removal failures are passed over: the next run tries again.
void clear_atomic_write_leftovers(const Path& install_dir);

}  // namespace hd
