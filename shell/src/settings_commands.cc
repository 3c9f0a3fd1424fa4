// Changing the saved settings: each command changes the App's settings under `core`,
// writes the whole file and answers the fresh View.
#include <algorithm>

#include "catalogue/game_folders.h"
#include "commands.h"
#include "install/game_start.h"
#include "view.h"

namespace hd::shell {
namespace {

void set_current_limit(AppState& state, std::uint64_t limit) {
  auto current = state.control();
  (*current)->limit = limit;
}

}  // namespace

Answer save_settings_command(ShellContext& context, std::optional<std::uint64_t> limit,
                             std::optional<bool> auto_update) {
  AppState& state = *context.state;
  // A running install holds `core` to its end: its control takes the new limit first, so
  // the download under way slows or speeds up now rather than after the install.
  if (limit) set_current_limit(state, *limit);
  {
    auto core = state.core();
    if (limit) {
      core->app.settings.bandwidth_limit = *limit;
      // Again under `core`: an install that started meanwhile has a control of its own.
      set_current_limit(state, *limit);
    }
    if (auto_update) core->app.settings.auto_update = *auto_update;
    Status saved = write_settings(core->app.settings);
    if (!saved.ok()) return Answer::refuse(command_error(saved.error()));
  }
  return Answer::of(build_view(state));
}

Answer save_game_settings_command(ShellContext& context, const std::string& game_id,
                                  const std::optional<std::string>& channel,
                                  const std::optional<std::string>& install_dir,
                                  std::optional<bool> last_given) {
  AppState& state = *context.state;
  Result<Game> found = copy_game(state, game_id);
  if (!found.ok()) return Answer::refuse(command_error(found.error()));
  const Game& game = *found;
  bool last = last_given.value_or(false);
  {
    auto core = state.core();
    // Every given key is checked before anything changes, so a refusal leaves the
    // settings as they were.
    if (channel &&
        std::none_of(game.channels.begin(), game.channels.end(),
                     [&](const ChannelInfo& offered) { return offered.id == *channel; })) {
      return Answer::refuse("That channel isn't offered for this game.");
    }
    if (install_dir && find_executable(game, game_install_dir(core->app.settings, game))) {
      return Answer::refuse("Uninstall " + game.name + " first to move it.");
    }
    Settings& settings = core->app.settings;
    if (channel) game_settings_mut(settings, game.id).channel = *channel;
    if (install_dir) {
      game_settings_mut(settings, game.id).install_dir =
          install_dir->empty() ? std::nullopt : std::optional<std::string>(*install_dir);
    }
    if (last) settings.last_game = game.id;
    Status saved = write_settings(settings);
    if (!saved.ok()) return Answer::refuse(command_error(saved.error()));
  }
  return Answer::of(build_view(state));
}

}  // namespace hd::shell
