// The windowed program's run-time state: one `AppState` per process, shared by the window
// thread, every command task, the install task and the game's exit watchers. Hand it
// around as `std::shared_ptr<AppState>` so a detached thread keeps it alive on its own.
//
// Each shared field is reached only through the `Locked` handle its method gives, which
// holds the field's lock while it lives. Locks, and their order: `core` is always taken
// first. While `core` is held a task may take `control`, or `installing` and then `running`; no
// code waits for `core` while it holds another of these locks. Only `core` may be held across
// network, disk and child-process waits (an install holds it to its end); `control`, `sign_in`,
// `running` and `installing` are held only for a check, a copy or an update, never across a
// wait, so a command that takes nothing else (pause, stop) is never kept waiting. Game ids are
// compared as exact bytes.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "answer.h"  // the window's files take `Answer` with the state
#include "app/app.h"
#include "errors/result.h"
#include "install/install_progress.h"
#include "update/updater.h"
#include "util/cancel_signal.h"

namespace hd::shell {

// A value reachable only with its lock held: `lock()` gives a handle that holds the lock
// until it is dropped (or `unlock()`ed) and reaches the value through `*` and `->`.
template <class T>
class Locked {
 public:
  Locked(std::unique_lock<std::mutex> lock, T& value) : lock_(std::move(lock)), value_(&value) {}
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }
  void unlock() { lock_.unlock(); }

 private:
  std::unique_lock<std::mutex> lock_;
  T* value_;
};

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Locked<T> lock() { return Locked<T>(std::unique_lock(mutex_), value_); }
  // The same; `waiting` is called first when another thread holds the lock.
  template <class Waiting>
  Locked<T> lock(Waiting&& waiting) {
    std::unique_lock held(mutex_, std::try_to_lock);
    if (!held.owns_lock()) {
      waiting();
      held.lock();
    }
    return Locked<T>(std::move(held), value_);
  }

 private:
  std::mutex mutex_;
  T value_;
};

// The running game's id; shared so the exit watcher keeps its own reference.
using RunningGame = Guarded<std::optional<std::string>>;

// What `core` guards.
struct CoreState {
  App app;
  // True when the last catalogue refresh brought no fresh catalogue.
  bool offline = false;
};

class AppState {
 public:
  explicit AppState(App core_app) : core_(CoreState{std::move(core_app)}) {}

  // `core`: the core `App`, and `offline`.
  Locked<CoreState> core() { return core_.lock(waiting("core")); }

  // `running`: the id of the game started by this launcher, while it runs.
  Locked<std::optional<std::string>> running() { return running_->lock(waiting("running")); }
  // The same slot, for a game's exit watcher to hold on to.
  std::shared_ptr<RunningGame> running_slot() const { return running_; }

  // `control`: the control of the last install started (replaced, never cleared).
  Locked<std::shared_ptr<InstallControl>> control() { return control_.lock(waiting("control")); }

  // `installing`: the game whose install job runs.
  Locked<std::optional<std::string>> installing() {
    return installing_.lock(waiting("installing"));
  }

  // `sign_in`: the pending browser sign-in's cancel handle.
  Locked<std::shared_ptr<CancelSignal>> sign_in() { return sign_in_.lock(waiting("sign_in")); }

  // True while `install_launcher_update` runs: a second one is refused meanwhile.
  std::atomic<bool> updating_launcher{false};

  // The launcher-update check in flight and the last one's answer: a check asked for
  // meanwhile waits for that answer, and one asked for soon after gets it, rather than
  // asking the feed again (launcher_update.h).
  struct LauncherCheck {
    using Offer = Result<std::optional<LauncherUpdate>>;
    using Done = std::function<void(const Offer&)>;
    using Clock = std::chrono::steady_clock;
    std::mutex mutex;
    bool running = false;
    std::vector<Done> waiting;
    std::optional<Offer> last;  // the last check's answer, given when it came
    Clock::time_point answered_at;
    // What the checks read the time from; tests set their own before the first check.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
  };
  LauncherCheck launcher_check;

  // For tests: told the lock's name ("core", "running", ...) each time a caller is about
  // to wait for one of these locks held by another thread.
  void set_wait_observer(std::function<void(std::string_view)> observer) {
    std::lock_guard lock(observer_mutex_);
    observer_ = std::move(observer);
  }

 private:
  // Tells the observer, if any, that a caller waits for the lock `name`.
  struct Waiting {
    AppState* state;
    std::string_view name;
    void operator()() const {
      std::lock_guard lock(state->observer_mutex_);
      if (state->observer_) state->observer_(name);
    }
  };
  Waiting waiting(std::string_view name) { return Waiting{this, name}; }

  std::mutex observer_mutex_;
  std::function<void(std::string_view)> observer_;
  Guarded<CoreState> core_;
  std::shared_ptr<RunningGame> running_ = std::make_shared<RunningGame>();
  Guarded<std::shared_ptr<InstallControl>> control_{std::make_shared<InstallControl>()};
  Guarded<std::optional<std::string>> installing_;
  Guarded<std::shared_ptr<CancelSignal>> sign_in_;
};

// A copy of the catalogue game of that id, taken under `core` (core's `find_game` answers a
// pointer into the catalogue); otherwise the refusal "That game isn't in your library.".
Result<Game> copy_game(AppState& state, std::string_view game_id);

// Refuses with "Close {} first." while the game runs, then with "Wait for the install to
// finish, or stop it first." while it has an install job; any other game does not count.
// The error's message is the sentence itself: answer `error().message()`, not
// `command_error` (which would make it the general sentence).
Status ensure_not_busy(AppState& state, const Game& game);

// The sentence a command answers a failed core operation with: a `NoSuchGame` error's own
// text, else `user_message`.
std::string command_error(const Error& error);

}  // namespace hd::shell
