// The core's state between calls: the API client with the sign-in token, the settings
// and the last accepted catalogue. Each program builds one `App` at start and hands it to
// every core operation; whoever holds it has it to itself (it has no lock of its own).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/api_client.h"
#include "catalogue/catalogue.h"
#include "errors/result.h"
#include "product/product.h"
#include "state/settings.h"

namespace hd {

struct App {
  // Always the API address of `settings.environment`.
  ApiClient api;
  // As read at start and changed since; `environment` is the one this process uses.
  Settings settings;
  // The saved catalogue at start, replaced by each accepted refresh; none before either.
  std::optional<Catalogue> catalogue;

  // Reads the settings (the override replaces their environment in memory), loads the
  // token, takes over the earlier launcher's sign-in once (while `legacy_imported` is
  // false), loads the saved catalogue and takes over the earlier launcher's installs.
  // Sends no request and never fails: every failure inside is dropped.
  static App create(std::optional<Environment> environment_override = std::nullopt);

  Environment environment() const { return settings.environment; }
};

// The catalogue's game of that id; `NoSuchGame` when there is no catalogue or no such game.
Result<const Game*> find_game(const App& app, std::string_view game_id);

// The channel offered by default: "release" when the game offers none, else the first
// offered channel the account may use, else the first offered channel.
std::string default_channel(const Game& game);

// The channel saved for the game when the game still offers it, else `default_channel`.
// A saved channel no longer offered stays in the settings.
std::string chosen_channel(const App& app, const Game& game);

// The game's link of that name when its value is a JSON text.
std::optional<std::string> game_link(const Game& game, std::string_view name);

// Goes back to the previous build in the game's install folder, then records the build
// the folder's index now names (the older build, or none when the previous folder had
// no kept index) and writes the settings. Errors: the rollback's ("there is
// no earlier build to go back to"), leaving the settings untouched, or the write's.
Status rollback_game(App& app, const Game& game);

// Removes the game's installed files, forgets its installed build and channel (its chosen
// channel and install folder stay) and writes the settings; only the write can fail, and
// then the settings in memory are changed all the same.
Status uninstall_game(App& app, const Game& game);

}  // namespace hd
