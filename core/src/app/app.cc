/*
 * Builds the `App` at start and answers what the rest of the core asks about a game: its entry,
 * channel and links. `App::create` settles the settings first, because their environment decides
 * which token and which saved catalogue are loaded. Rollback and uninstall change the install
 * folder first and record the result in the settings afterwards.
 */
#include "app/app.h"

#include <algorithm>
#include <utility>

#include "api/token_store.h"
#include "app/legacy_takeover.h"
#include "catalogue/catalogue_cache.h"
#include "catalogue/game_folders.h"
#include "install/install_index.h"
#include "install/rollback.h"
#include "install/uninstall.h"

namespace hd {
namespace {

// The earlier launcher's sign-in, copied once. A token that cannot be stored as our own
// is dropped: the launcher starts signed out rather than holding an unsaved sign-in.
std::optional<std::string> take_over_legacy_sign_in(Settings& settings,
                                                    std::optional<std::string> token) {
  // A token already loaded wins, and the earlier launcher's entry is then not even read.
  if (!token) {
    if (std::optional<std::string> legacy = read_legacy_token(settings.environment)) {
      if (store_token(settings.environment, *legacy).ok()) token = std::move(legacy);
    }
  }
  // Set whether or not a sign-in was found or could be stored, so the take-over is not tried again
  // once this is saved.
  settings.legacy_imported = true;
  (void)write_settings(settings);
  return token;
}

bool offers_channel(const Game& game, std::string_view id) {
  return std::any_of(game.channels.begin(), game.channels.end(),
                     [&](const ChannelInfo& channel) { return channel.id == id; });
}

}  // namespace

App App::create(std::optional<Environment> environment_override) {
  Settings settings = read_settings();
  if (environment_override) settings.environment = *environment_override;
  Environment environment = settings.environment;

  std::optional<std::string> token = load_token(environment);
  if (!settings.legacy_imported) token = take_over_legacy_sign_in(settings, std::move(token));

  // `settings` is moved from within this list, so the catalogue is loaded with the `environment`
  // copied out earlier.
  App app{ApiClient::create(environment, std::move(token)), std::move(settings),
          load_saved_catalogue(environment)};
  import_legacy_installs(app);
  return app;
}

// The pointer leads into `app.catalogue` and is valid only until that catalogue is replaced, as a
// refresh does.
Result<const Game*> find_game(const App& app, std::string_view game_id) {
  if (app.catalogue) {
    for (const Game& game : app.catalogue->games) {
      if (game.id == game_id) return &game;
    }
  }
  return no_such_game();
}

std::string default_channel(const Game& game) {
  if (game.channels.empty()) return "release";
  // The game's order decides, not the account's: with release and beta offered and beta, release
  // allowed, the answer is release.
  const std::vector<std::string>& allowed = game.you.channels;
  for (const ChannelInfo& channel : game.channels) {
    if (std::find(allowed.begin(), allowed.end(), channel.id) != allowed.end()) return channel.id;
  }
  return game.channels.front().id;
}

std::string chosen_channel(const App& app, const Game& game) {
  GameSettings entry = game_settings(app.settings, game.id);
  if (entry.channel && offers_channel(game, *entry.channel)) return *entry.channel;
  return default_channel(game);
}

std::optional<std::string> game_link(const Game& game, std::string_view name) {
  auto link = game.links.find(std::string(name));
  // The type is checked before the value is taken as text; a link of another JSON type reads as
  // missing.
  if (link == game.links.end() || !link->second.is_string()) return std::nullopt;
  return link->second.get<std::string>();
}

Status rollback_game(App& app, const Game& game) {
  Path folder = game_install_dir(app.settings, game);
  RETURN_IF_ERROR(rollback_folder(folder));
  game_settings_mut(app.settings, game.id).installed_build = installed_build(folder);
  return write_settings(app.settings);
}

Status uninstall_game(App& app, const Game& game) {
  RETURN_IF_ERROR(uninstall_folder(game_install_dir(app.settings, game)));
  // `entry` refers into `app.settings`, so both resets are part of what is written below.
  GameSettings& entry = game_settings_mut(app.settings, game.id);
  entry.installed_build.reset();
  entry.installed_channel.reset();
  return write_settings(app.settings);
}

}  // namespace hd
