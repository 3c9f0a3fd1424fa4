// Taking over from the studio's earlier launcher: its game installs (adopted as our own
// so they show as installed without a download) and its removal. Its sign-in is taken
// over inside `App::create`.
#pragma once

#include <optional>

#include "app/app.h"
#include "errors/result.h"
#include "platform/file_system.h"

namespace hd {

// The uninstaller's arguments: silent, and the game's files stay where they are.
inline constexpr const char* kLegacyUninstallerArguments[] = {"/VERYSILENT", "/SUPPRESSMSGBOXES",
                                                              "/NORESTART", "/KEEPGAME"};

// For every catalogue game with a legacy value and no settings entry yet: finds the
// earlier install (the folder the earlier launcher's settings file names, else the
// game's default folder in its data folder) and, when the folder holds an install index
// naming a build or one of the game's programs, records it as the game's entry. Writes
// the settings once when anything was adopted. Never fails; a failed write leaves the
// entries in memory.
void import_legacy_installs(App& app);

// The earlier launcher's uninstaller, from `UninstallString` of its uninstall entry in the
// registry, when that names an existing file. Asked afresh on every call.
std::optional<Path> legacy_uninstaller();

// Runs the uninstaller silently, keeping the games, and waits for it. Errors: "the old
// launcher is already gone", "the old launcher's uninstaller stopped with code {}", or the
// system's error when it cannot be started or waited for. Blocks the calling thread.
Status run_legacy_uninstaller();

}  // namespace hd
