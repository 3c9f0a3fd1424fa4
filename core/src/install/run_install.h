// The install pipeline: brings an install folder to the state a verified manifest
// describes. First installs, updates, repairs and the completion of interrupted runs
// all go through it.
#pragma once

#include <memory>

#include "errors/result.h"
#include "install/download_source.h"
#include "install/install_progress.h"
#include "install/manifest.h"
#include "platform/file_system.h"

namespace hd {

// Whether files may be trusted on the strength of the install index alone.
enum class VerifyFiles { No, Yes };

// Checks what is present, finds needed chunks locally (installed files, content-defined
// scan of damaged files, an earlier version's chunk folder), applies patches that are
// cheaper than their chunks, downloads the rest (up to eight at once, under `control->limit`),
// assembles every changed file in staging and swaps it in through the journal.
//
// While `control` is paused it holds at its next check, and the downloads in flight hold
// where they stand; a resume or a stop wakes it at once.
//
// Holds the folder's lock (folder_lock.h) for the whole run; refused while another run
// holds it. A verify works on an install folder that is there and holds something of the
// game (its index, a swap under way, or any file of `manifest`, looked at once the lock
// is held), index or not, and never makes an install folder: otherwise it fails with
// `NotInstalled` naming the folder. Errors are those of the operations it calls, unchanged;
// `Cancelled` once `control` is seen stopped; `Corrupt` naming the manifest path of a file whose
// assembled content is wrong. `progress` is called from this thread only.
Result<InstallSummary> run_install(const Path& install_dir, std::shared_ptr<DownloadSource> source,
                                   ProgressCallback progress, const Manifest& manifest,
                                   std::shared_ptr<InstallControl> control, VerifyFiles verify);

// The disk space held by files an earlier, unfinished run staged for `manifest`'s paths:
// the next run keeps them and writes the rest into them, so it needs that much less.
std::uint64_t reusable_staged_bytes(const Path& install_dir, const Manifest& manifest);

}  // namespace hd
