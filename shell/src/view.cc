/*
 * Gathers settings, catalogue, sign-in state and disk facts into one View, then turns it into JSON
 * for the page. The refresh path updates the catalogue and the offline flag first, then takes the
 * same building path as a plain read. Building copies what it needs under the locks, so
 * serialising afterwards touches no shared state.
 */
#include "view.h"

#include "app/catalogue_refresh.h"
#include "app/install_look.h"
#include "app/legacy_takeover.h"
#include "catalogue/game_folders.h"
#include "platform/free_space.h"
#include "state/folders.h"

namespace hd::shell {

// The folder is worked out once and used for each disk fact, so they describe the same place even
// when the settings name a custom folder.
GameView build_game_view(const App& app, const Game& game) {
  Path folder = game_install_dir(app.settings, game);
  InstallLook look = look_at_install(game, folder);
  GameView view;
  view.channel = chosen_channel(app, game);
  view.installDir = path_for_page(folder);
  view.customFolder = game_settings(app.settings, game.id).install_dir.has_value();
  view.installed = look.installed;
  // A failed query leaves freeBytes unset, which keeps "unknown" apart from a full disk's 0.
  if (auto free = free_space_at(folder); free.ok()) view.freeBytes = *free;
  view.canRollBack = look.can_roll_back;
  view.game = game;
  view.installedBuild = look.build;
  return view;
}

// Code that takes more than one of these locks must keep this order, or two threads could each
// wait for the other.
View build_view(AppState& state) {
  auto core = state.core();
  const App& app = core->app;
  View view;
  view.environment = std::string(environment_name(app.environment()));
  view.version = product().version;
  view.signedIn = app.api.token().has_value();
  view.offline = core->offline;
  view.bandwidthLimit = app.settings.bandwidth_limit;
  view.autoUpdate = app.settings.auto_update;
  view.lastGame = app.settings.last_game;
  view.dataDir = path_for_page(data_dir());
  view.libraryDir = path_for_page(library_dir());
  // Without a catalogue the list stays empty and the rest of the View is still filled.
  if (app.catalogue) {
    std::vector<Game> games = app.catalogue->games;
    view.games.reserve(games.size());
    for (const Game& game : games) view.games.push_back(build_game_view(app, game));
  }
  // Read before the two plain locks, which are held only for their copies.
  view.legacyLauncher = !app.settings.legacy_uninstall_answered && legacy_uninstaller().has_value();
  auto installing = state.installing();
  view.busy = *installing;
  auto running = state.running();
  view.running = *running;
  core.unlock();
  running.unlock();
  installing.unlock();
  return view;
}

View refresh_view(AppState& state) {
  {
    auto core = state.core();
    auto outcome = refresh_catalogue(core->app);
    // Offline, or a catalogue that did not pass its checks: the page shows what it has.
    core->offline = !(outcome.ok() && *outcome == RefreshOutcome::Online);
  }
  // build_view takes `core` itself, so the block above has to end first.
  return build_view(state);
}

// ordered_json keeps insertion order, so the order of these lines is the key order the page
// receives.
nlohmann::ordered_json serialize_game_view(const GameView& view) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["game"] = write_value(view.game);
  out["channel"] = view.channel;
  out["installDir"] = view.installDir;
  out["customFolder"] = view.customFolder;
  out["installedBuild"] = write_value(view.installedBuild);
  out["installed"] = view.installed;
  out["freeBytes"] = write_value(view.freeBytes);
  out["canRollBack"] = view.canRollBack;
  return out;
}

nlohmann::ordered_json serialize_view(const View& view) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["environment"] = view.environment;
  out["version"] = view.version;
  out["signedIn"] = view.signedIn;
  out["offline"] = view.offline;
  out["bandwidthLimit"] = view.bandwidthLimit;
  out["autoUpdate"] = view.autoUpdate;
  out["lastGame"] = write_value(view.lastGame);
  out["dataDir"] = view.dataDir;
  out["libraryDir"] = view.libraryDir;
  // Made an array up front: a default JSON value is null and would stay null with no games to
  // push.
  nlohmann::ordered_json games = nlohmann::ordered_json::array();
  for (const GameView& game : view.games) games.push_back(serialize_game_view(game));
  out["games"] = std::move(games);
  out["busy"] = write_value(view.busy);
  out["running"] = write_value(view.running);
  out["legacyLauncher"] = view.legacyLauncher;
  return out;
}

}  // namespace hd::shell
