// The shell signed in with the studio's catalogue, and the verbs the install, launch, game
// and settings tests share: install and wait, hold an install mid-way, a second game,
// games that are small shell scripts.
#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "app/catalogue_refresh.h"
#include "catalogue/game_folders.h"
#include "install/install_index.h"
#include "shell/shell_fixture.h"
#include "state/folders.h"
#include "support/fault_file_system.h"

namespace hd::testing {

inline constexpr const char* kOtherGame = "ember";

// Holds the thread that reports an install's first progress until `open()`: the install
// then sits in its pipeline with `core` held. Set it up before the install starts; its
// state is shared with the host's hook, which outlives it.
class InstallGate {
 public:
  explicit InstallGate(FakeHost& host) {
    host.on_event = [state = state_](const RecordedEvent& event) {
      if (event.event != "install-progress") return;
      std::unique_lock lock(state->mutex);
      if (state->used) return;
      state->used = true;
      state->held = true;
      state->changed.notify_all();
      state->changed.wait(lock, [&] { return state->opened; });
      state->held = false;
      state->changed.notify_all();
    };
  }
  // Never leaves an install held, whatever the test did.
  ~InstallGate() {
    open();
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, std::chrono::seconds(30), [&] { return !state_->held; });
  }
  InstallGate(const InstallGate&) = delete;
  InstallGate& operator=(const InstallGate&) = delete;

  bool wait_until_held() {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(30), [&] { return state_->held; });
  }
  void open() {
    std::lock_guard lock(state_->mutex);
    state_->opened = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool used = false;
    bool held = false;
    bool opened = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Tells a test when a command begins to wait for one of the shell state's locks, so the
// test can change the state in the gap it means to reach. Removes itself when destroyed.
class LockWaits {
 public:
  explicit LockWaits(shell::AppState& state) : app_state_(state) {
    state.set_wait_observer([seen = seen_](std::string_view name) {
      std::lock_guard lock(seen->mutex);
      ++seen->waits[std::string(name)];
      seen->changed.notify_all();
    });
  }
  ~LockWaits() { app_state_.set_wait_observer(nullptr); }
  LockWaits(const LockWaits&) = delete;
  LockWaits& operator=(const LockWaits&) = delete;

  // Whether a caller has begun to wait for `name` `times` times in all.
  bool wait_for(const std::string& name, int times = 1) {
    std::unique_lock lock(seen_->mutex);
    return seen_->changed.wait_for(lock, std::chrono::seconds(30),
                                   [&] { return seen_->waits[name] >= times; });
  }

 private:
  struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, int> waits;
  };
  shell::AppState& app_state_;
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
};

// One state of the busy rules (the `running` and `installing` slots) and the refusal a
// command must answer in it for `game`.
struct BusyCase {
  const char* name;
  const char* game;
  std::optional<std::string> running;
  std::optional<std::string> installing;
  const char* sentence;
};

class GameFixture : public ShellFixture {
 protected:
  // Puts the slots in the case's state and calls `command` for its game with `args`
  // added; the call must be refused with the case's sentence.
  void ExpectBusyRefusal(const BusyCase& c, const std::string& command,
                         nlohmann::json args = nlohmann::json::object()) {
    SetRunning(c.running);
    SetInstalling(c.installing);
    args["game"] = c.game;
    shell::Answer answer = Call(command, std::move(args));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.refusal, c.sentence);
  }

  // Signs in, starts the shell and gives its App the studio's catalogue.
  void StartSignedIn() {
    SignIn();
    StartShell();
    auto core = State().core();
    auto refreshed = refresh_catalogue(core->app);
    ASSERT_TRUE(refreshed.ok()) << refreshed.error().chain();
  }

  // A second game in the studio, with build o1 on live.
  void AddOtherGame() {
    studio::GameSpec game = Spec();
    game.id = kOtherGame;
    game.name = "Ember";
    game.build.executables = {"bin/ember.sh"};
    ASSERT_TRUE(studio_->add_game(game).ok());
    write_text(home_ / "source-o1" / "bin/ember.sh", "#!/bin/sh\nexit 0\n");
    auto published = studio_->publish(kOtherGame, "live", home_ / "source-o1", "o1");
    ASSERT_TRUE(published.ok()) << published.error().chain();
  }

  // The number of install-done and install-error events so far.
  std::size_t Ends() const {
    return host_->payloads("install-done").size() + host_->payloads("install-error").size();
  }

  // Starts an install and waits for the event that ends it; returns that event's name
  // and payload.
  RecordedEvent InstallAndWait(const std::string& game = kGame, bool verify = false) {
    std::size_t before = Ends();
    shell::Answer answer = Call("start_install", {{"game", game}, {"verify", verify}});
    EXPECT_TRUE(answer.ok) << answer.refusal;
    return WaitForEnd(before + 1);
  }

  // Waits until `count` installs have ended; the last end event.
  RecordedEvent WaitForEnd(std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::vector<RecordedEvent> ends;
      for (RecordedEvent& event : host_->events()) {
        if (event.event == "install-done" || event.event == "install-error") {
          ends.push_back(std::move(event));
        }
      }
      if (ends.size() >= count) return ends[count - 1];
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no end of install " << count;
    return {};
  }

  Game FindGame(const std::string& id = kGame) {
    auto core = State().core();
    return **find_game(core->app, id);
  }

  Path InstallFolder(const std::string& id = kGame) {
    Game game = FindGame(id);
    auto core = State().core();
    return game_install_dir(core->app.settings, game);
  }

  std::optional<std::string> Installing() {
    auto lock = State().installing();
    return *lock;
  }
  std::optional<std::string> Running() {
    auto lock = State().running();
    return *lock;
  }
  void SetRunning(std::optional<std::string> id) {
    auto lock = State().running();
    *lock = std::move(id);
  }
  void SetInstalling(std::optional<std::string> id) {
    auto lock = State().installing();
    *lock = std::move(id);
  }

  // The View's entry for the game.
  static nlohmann::ordered_json GameView(const nlohmann::ordered_json& view,
                                         const std::string& id = kGame) {
    for (const auto& entry : view.at("games")) {
      if (entry.at("game").at("id") == id) return entry;
    }
    ADD_FAILURE() << "no game " << id << " in the View";
    return nullptr;
  }

  // A fault rule that fails every replace of the settings file.
  static int RefuseSettingsWrite(FsOp op, const Path& path) {
    return op == FsOp::Rename && path.filename().string().rfind("launcher-settings", 0) == 0
               ? EACCES
               : 0;
  }

  // Text of the settings file, or "" when there is none.
  static std::string SettingsFileText() {
    std::error_code error;
    if (!std::filesystem::exists(settings_path(), error)) return {};
    return read_text(settings_path());
  }
};

// Waits up to a few seconds; true when the future is ready. For "still waiting" checks
// pass a short time.
template <class T>
bool Ready(std::future<T>& future, std::chrono::milliseconds wait) {
  return future.wait_for(wait) == std::future_status::ready;
}

}  // namespace hd::testing
