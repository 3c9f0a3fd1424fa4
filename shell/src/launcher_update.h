// The launcher's own update as the shell runs it, shared by its two commands
// (`check_launcher_update`, `install_launcher_update`) and the page's updater commands:
// the running environment's feed, its refusals, the busy rule and one update at a time.
// What differs between the callers is where the download's progress goes and whether the
// update waits before it replaces the program; both are given by the caller. Every call
// blocks its thread for the network and must not run on the window thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "app_state.h"
#include "shell_context.h"
#include "update/updater.h"

namespace hd::shell {

// The busy rule's sentence: a game installs or runs, or another launcher update runs.
inline constexpr const char* kLauncherUpdateBusy =
    "Finish the download or close the game first, then update the launcher.";

// How long a check's answer stands for the checks after it: however often the page or a
// loop of it asks, one launcher asks the feed at most once in that time.
inline constexpr std::chrono::seconds kLauncherCheckStandsFor{60};

// Asks the running environment's feed, as `check_launcher_update` does: none when no
// newer launcher is offered; otherwise an error whose message is the sentence to refuse
// with. Checks asked for while one is in flight share its answer, so one launcher has at
// most one check of the feed running; those asked for within `kLauncherCheckStandsFor` of
// the last answer get that answer (a failure too) without asking the feed.
Result<std::optional<LauncherUpdate>> check_launcher_update(ShellContext& context);

// The same without blocking: `done` runs with the answer on the thread of the check in
// flight, which only the first caller of a round starts, or at once on the caller's
// thread with the last answer while it stands.
void share_launcher_check(ShellContext& context, AppState::LauncherCheck::Done done);

struct LauncherUpdateSteps {
  // Each received piece of the program, in order: its length and the announced length.
  PieceCallback on_piece;
  // Once the downloaded program passed every check, before the busy rule's last look and
  // the start of the new program; an error ends the update with nothing installed. May
  // wait.
  std::function<Status()> before_start;
  // The release the player was shown: only that one is installed. When the feed now
  // offers another, the update is refused.
  std::optional<LauncherUpdate> shown;
};

// `install_launcher_update` with the caller's steps: the busy rule, one update at a time,
// the feed, the download and its checks, the start of the new program and, once it has
// come up, the replace. Answers a refusal
// sentence, or (when the restart did not end this process) null.
Answer install_launcher_update(ShellContext& context, const LauncherUpdateSteps& steps);

}  // namespace hd::shell
