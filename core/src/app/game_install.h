// The game install routine both programs run: install right, folder, channel, manifest,
// free space, the install pipeline, the record in the settings, the prerequisites.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/app.h"
#include "install/run_install.h"

namespace hd {

// Installs, updates or repairs `game` from its release channel; `build_id` asks for that
// build instead of the channel's (the console tool's --build). The App is used alone for
// the whole run. Errors: "{} can't be installed or updated on this account right now.",
// the channel and manifest requests' errors, "not enough free space on {} (need about {}
// GB)", the pipeline's errors, the settings save's error.
Result<InstallSummary> install_game(App& app, const Game& game, ProgressCallback progress,
                                    std::shared_ptr<InstallControl> control, VerifyFiles verify,
                                    const std::optional<std::string>& build_id = std::nullopt);

// The free-space rule in saturating arithmetic: an error naming `folder` when `free` is
// below what the new build needs beyond the installed one, a tenth of it, and 512 MiB.
Status check_free_space(const Path& folder, std::uint64_t total, std::uint64_t installed,
                        std::uint64_t free);

// The rule for installing `manifest` into `folder` with `free` bytes free: the installed
// build counts as the install index records it, and so does what an unfinished run left
// staged for this build, which the run finishes in place instead of writing again.
Status check_install_space(const Path& folder, const Manifest& manifest, std::uint64_t free);

}  // namespace hd
