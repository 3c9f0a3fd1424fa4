// The view model: everything the page draws, rebuilt whole for every answer that changes
// state. `View` and `GameView` are typed records and keep their declared key order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_state.h"
#include "platform/file_system.h"

namespace hd::shell {

// One catalogue game and the facts about its install folder.
struct GameView {
  Game game;
  std::string channel;
  std::string installDir;
  bool customFolder = false;
  std::optional<std::string> installedBuild;
  bool installed = false;
  std::optional<std::uint64_t> freeBytes;
  bool canRollBack = false;
};

struct View {
  std::string environment;
  std::string version;
  bool signedIn = false;
  bool offline = false;
  std::uint64_t bandwidthLimit = 0;
  bool autoUpdate = true;
  std::optional<std::string> lastGame;
  std::string dataDir;
  std::string libraryDir;
  std::vector<GameView> games;
  std::optional<std::string> busy;
  std::optional<std::string> running;
  bool legacyLauncher = false;
};

// A folder as text for the page: its bytes, with anything that is not UTF-8 replaced by
// U+FFFD (a folder name on Linux is bytes, and one odd name must not break every View).
std::string path_text(const Path& path);

// The game's entry, with `core` held by the caller. Reads the disk; never fails.
GameView build_game_view(const App& app, const Game& game);

// Takes `core`, then `installing`, then `running`, and holds them until the View is
// complete. Never fails.
View build_view(AppState& state);

// Refreshes the catalogue under `core` (a failed refresh only sets `offline`), releases
// `core`, then answers `build_view`. Never fails.
View refresh_view(AppState& state);

nlohmann::ordered_json serialize_game_view(const GameView& view);
nlohmann::ordered_json serialize_view(const View& view);

// So a command can answer `Answer::of(build_view(state))`.
inline void to_json(nlohmann::ordered_json& out, const View& view) { out = serialize_view(view); }

}  // namespace hd::shell
