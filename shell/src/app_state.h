// The windowed program's run-time state: one `AppState` per process, shared by the window
// thread, every command task, the install task and the game's exit watchers. Hand it
// around as `std::shared_ptr<AppState>` so a detached thread keeps it alive on its own.
//
// Locks, and their order: `core` is always taken first. While `core` is held a task may
// take `control`, or `installing` and then `running`; no code waits for `core` while it
// holds another of these locks. `running` and `installing` are held only for a check, a
// copy or an update, never across a wait; `core`, `control` and `sign_in` may be held
// across network, disk and child-process waits (every command runs on its own thread, so
// such a wait blocks only that command). Game ids are compared as exact bytes.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "errors/result.h"
#include "install/install_progress.h"
#include "util/cancel_signal.h"

namespace hd::shell {

// The running game's id; shared so the exit watcher keeps its own reference.
struct RunningGame {
  std::mutex mutex;
  std::optional<std::string> game_id;
};

struct AppState {
  explicit AppState(App core_app) : app(std::move(core_app)) {}

  std::shared_ptr<RunningGame> running = std::make_shared<RunningGame>();

  // `core`: the core `App`. Hold `core_mutex` for every read or change of `app`, and of
  // `offline`.
  std::mutex core_mutex;
  App app;
  // True when the last catalogue refresh brought no fresh catalogue.
  bool offline = false;

  // `control`: the control of the last install started (replaced, never cleared).
  std::mutex control_mutex;
  std::shared_ptr<InstallControl> control = std::make_shared<InstallControl>();

  std::mutex installing_mutex;
  std::optional<std::string> installing;

  // True while `install_launcher_update` runs: a second one is refused meanwhile.
  std::atomic<bool> updating_launcher{false};

  // `sign_in`: the pending browser sign-in's cancel handle.
  std::mutex sign_in_mutex;
  std::shared_ptr<CancelSignal> sign_in;
};

// A command's answer: a JSON value, or one sentence that the page shows unchanged.
struct Answer {
  bool ok = true;
  nlohmann::ordered_json value;  // when ok
  std::string refusal;           // when not ok

  static Answer of(nlohmann::ordered_json value) { return {true, std::move(value), {}}; }
  static Answer null() { return {true, nullptr, {}}; }
  static Answer refuse(std::string sentence) { return {false, nullptr, std::move(sentence)}; }
};

// A copy of the catalogue game of that id, taken under `core`; otherwise the refusal
// "That game isn't in your library.".
Result<Game> find_game(AppState& state, std::string_view game_id);

// Refuses with "Close {} first." while the game runs, then with "Wait for the install to
// finish, or stop it first." while it has an install job; any other game does not count.
// The error's message is the sentence itself: answer `error().message()`, not
// `command_error` (which would make it the general sentence).
Status ensure_not_busy(AppState& state, const Game& game);

// The sentence a command answers a failed core operation with: a `NoSuchGame` error's own
// text, else `user_message`.
std::string command_error(const Error& error);

}  // namespace hd::shell
