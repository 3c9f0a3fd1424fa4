// The launcher's local choices: launcher-settings.json in the data folder, read once when
// the core object is built and written whole after every change.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "errors/result.h"
#include "json/record.h"
#include "platform/file_system.h"
#include "product/product.h"

namespace hd {

struct GameSettings {
  std::optional<std::string> channel;
  std::optional<std::string> install_dir;  // a folder path; none means the default folder
  std::optional<std::string> installed_build;
  std::optional<std::string> installed_channel;
  std::optional<bool> auto_update;  // carried through unchanged; nothing sets it
  bool operator==(const GameSettings&) const = default;
};

struct Settings {
  Environment environment = Environment::Production;
  std::uint64_t bandwidth_limit = 0;  // bytes per second, 0 = no limit
  bool auto_update = true;
  std::optional<std::string> last_game;
  std::map<std::string, GameSettings> games;  // by game id, in byte order
  bool legacy_imported = false;
  bool legacy_uninstall_answered = false;
  bool operator==(const Settings&) const = default;
};

// data_dir() joined with "launcher-settings.json".
Path settings_path();

// The settings file's content, or the default `Settings` when the file is missing or
// anything in it does not read: a broken file is dropped whole and silently, and stays on
// disk until the next write.
Settings read_settings();

// Parses a settings file's text; `read_settings` drops the error.
Result<Settings> parse_settings(std::string_view text);

// The file's text: every key, empty ones as null, games in byte order, two-space
// indentation, no final line break. Fails with "path contains invalid UTF-8 characters"
// for an `install_dir` that is not UTF-8.
Result<std::string> settings_text(const Settings& settings);

// Replaces the file with `settings_text` through `write_file_atomic`; nothing is written
// when the text cannot be made.
Status write_settings(const Settings& settings);

// A copy of the game's entry, or an entry with every field empty (the map is unchanged).
GameSettings game_settings(const Settings& settings, std::string_view game_id);

// The game's entry for changing in place, added empty when there is none.
GameSettings& game_settings_mut(Settings& settings, std::string_view game_id);

template <>
struct RecordTraits<GameSettings> {
  static constexpr const char* name = "GameSettings";
  static constexpr auto fields = std::tuple{
      field("channel", &GameSettings::channel), field("install_dir", &GameSettings::install_dir),
      field("installed_build", &GameSettings::installed_build),
      field("installed_channel", &GameSettings::installed_channel),
      field("auto_update", &GameSettings::auto_update)};
  static constexpr std::size_t min_positions = 0;
};

template <>
struct RecordTraits<Settings> {
  static constexpr const char* name = "Settings";
  static constexpr auto fields = std::tuple{
      field("environment", &Settings::environment, Presence::Default),
      field("bandwidth_limit", &Settings::bandwidth_limit, Presence::Default),
      field("auto_update", &Settings::auto_update, Presence::Default),
      field("last_game", &Settings::last_game),
      field("games", &Settings::games, Presence::Default),
      field("legacy_imported", &Settings::legacy_imported, Presence::Default),
      field("legacy_uninstall_answered", &Settings::legacy_uninstall_answered, Presence::Default)};
  static constexpr std::size_t min_positions = 0;
};

}  // namespace hd
