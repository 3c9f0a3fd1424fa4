// Starting and steering an install. The outcome never comes back as an answer: it arrives
// as the install task's events.
#include <memory>
#include <string>

#include "commands.h"
#include "install_task.h"

namespace hd::shell {
namespace {

// The install slot held for one game and a fresh control put in place for it. Dropped
// before its task starts, it gives both back: the control that was current before, then
// the slot.
class InstallClaim {
 public:
  // Checks and claims under one hold of `installing`, so two calls can never both claim the
  // slot; null, and `refusal` set, when another install holds it.
  static std::shared_ptr<InstallClaim> take(std::shared_ptr<AppState> state,
                                            const std::string& game_id, std::string& refusal) {
    {
      auto installing = state->installing();
      if (*installing == game_id) {
        refusal = "An install is already running.";
        return nullptr;
      }
      if (*installing) {
        refusal = "Another game is installing. Wait for it to finish, or stop it first.";
        return nullptr;
      }
      *installing = game_id;
    }
    auto claim = std::shared_ptr<InstallClaim>(new InstallClaim(std::move(state)));
    auto current = claim->state_->control();
    claim->previous_ = std::move(*current);
    *current = claim->control_;
    return claim;
  }

  ~InstallClaim() {
    if (started_) return;
    {
      auto current = state_->control();
      if (*current == control_) *current = std::move(previous_);
    }
    state_->installing()->reset();
  }
  InstallClaim(const InstallClaim&) = delete;
  InstallClaim& operator=(const InstallClaim&) = delete;

  const std::shared_ptr<InstallControl>& control() const { return control_; }
  // The task clears the slot from now on.
  void started() { started_ = true; }

 private:
  explicit InstallClaim(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

  std::shared_ptr<AppState> state_;
  std::shared_ptr<InstallControl> control_ = std::make_shared<InstallControl>();
  std::shared_ptr<InstallControl> previous_;
  bool started_ = false;
};

bool runs(AppState& state, const std::string& game_id) {
  auto running = state.running();
  return *running == game_id;
}

// Everything after the claim; `claim` is null when none could be taken on receipt.
Answer start_install(ShellContext& context, const std::string& game_id, bool verify,
                     std::shared_ptr<InstallClaim> claim) {
  AppState& state = *context.state;
  Result<Game> game = copy_game(state, game_id);
  if (!game.ok()) return Answer::refuse(command_error(game.error()));
  if (runs(state, game->id)) {
    return Answer::refuse("Close " + game->name + " before updating it.");
  }
  if (!claim) {
    std::string refusal;
    claim = InstallClaim::take(context.state, game->id, refusal);
    if (!claim) return Answer::refuse(refusal);
  }
  // A failure to start leaves the claim unstarted, so dropping it gives the slot back.
  start_install_task({context.state, context.host, *std::move(game), claim->control(), verify});
  claim->started();
  return Answer::null();
}

}  // namespace

CommandRest receive_start_install(ShellContext& context, const std::string& game_id, bool verify) {
  // Claimed on the thread that received the call, before anything waits for `core`: a
  // pause sent after this call reaches the control of the install it was meant for. A
  // game that runs, or a slot another install holds, is refused after the game is found.
  std::shared_ptr<InstallClaim> claim;
  if (!runs(*context.state, game_id)) {
    std::string refusal;
    claim = InstallClaim::take(context.state, game_id, refusal);
  }
  return [&context, game_id, verify, claim = std::move(claim)]() mutable {
    return start_install(context, game_id, verify, std::move(claim));
  };
}

Answer pause_install_command(ShellContext& context, bool paused) {
  AppState& state = *context.state;
  auto current = state.control();
  (*current)->set_paused(paused);
  return Answer::null();
}

Answer cancel_install_command(ShellContext& context) {
  AppState& state = *context.state;
  auto current = state.control();
  // Stopped first, so a pipeline waiting in a pause sees the stop as it wakes.
  (*current)->cancel();
  (*current)->set_paused(false);
  return Answer::null();
}

}  // namespace hd::shell
