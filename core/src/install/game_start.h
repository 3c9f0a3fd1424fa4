// Starting an installed game with the environment that lets it reach the launcher's
// server environment and account, and running a build's prerequisites installer once per
// install folder. Processes go through `process_runner()`.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "catalogue/catalogue.h"
#include "errors/result.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "product/product.h"

namespace hd {

// The first entry of the build's `executables`, joined onto `folder`, that is a regular
// file (links followed); none when no entry qualifies.
std::optional<Path> find_executable(const Game& game, const Path& folder);

// The game's environment: the launcher's own with "{envPrefix}_API" (the environment's
// API address), "{envPrefix}_CHANNEL" and "{envPrefix}_TOKEN" set, the last one removed
// when `token` is none. The prefix is the game's contract `envPrefix`; a name that would
// be empty or hold "=" or NUL is refused.
Result<std::vector<std::string>> game_environment(const Game& game, Environment environment,
                                                  const std::optional<std::string>& token,
                                                  const std::string& channel_id);

// Starts the game's executable (owner execute bit set first) in the folder that holds it,
// with `game_environment` and, when the build has `passDataDirArg`, that one argument
// with every "{dataDir}" replaced by `game_data_dir`. Does not wait. No executable:
// `NotInstalled` with the game's name; a failed start: "start {exe}" over the system's
// error.
Result<std::unique_ptr<Process>> start_game(const Game& game, const Path& folder,
                                            Environment environment,
                                            const std::optional<std::string>& token,
                                            const std::string& channel_id);

// The marker whose presence means the folder's prerequisites are done.
Path prerequisites_marker(const Path& folder);

// Runs the build's prerequisites installer with "/quiet" "/norestart" and waits for it,
// unless the build names none, it is not a regular file in `folder`, or the marker exists.
// Exit codes 0, 1638 and 3010 write the marker ("ok"). True when the installer ran.
// Failures are the system's errors without context.
Result<bool> run_prerequisites(const Game& game, const Path& folder);

}  // namespace hd
