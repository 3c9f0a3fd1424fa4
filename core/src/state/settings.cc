#include "state/settings.h"

#include "encoding/unicode.h"
#include "files/file_utils.h"
#include "state/folders.h"

namespace hd {

namespace {

// Far above any real settings file; a larger one is not ours and is not read.
constexpr std::uint64_t kMaxSettingsBytes = 16ull << 20;

}  // namespace

Path settings_path() { return join_folder_name(data_dir(), "launcher-settings.json"); }

Result<Settings> parse_settings(std::string_view text) { return read_json_text<Settings>(text); }

Settings read_settings() {
  Result<std::string> text = read_file(settings_path(), kMaxSettingsBytes);
  if (!text.ok()) return Settings{};
  Result<Settings> parsed = parse_settings(*text);
  if (!parsed.ok()) return Settings{};
  return std::move(parsed).value();
}

Result<std::string> settings_text(const Settings& settings) {
  for (const auto& [id, entry] : settings.games) {
    if (entry.install_dir && !is_valid_utf8(*entry.install_dir)) {
      return Error("path contains invalid UTF-8 characters");
    }
  }
  return write_json_text(settings, JsonStyle::Pretty);
}

Status write_settings(const Settings& settings) {
  ASSIGN_OR_RETURN(std::string text, settings_text(settings));
  return write_file_atomic(settings_path(), text);
}

GameSettings game_settings(const Settings& settings, std::string_view game_id) {
  auto found = settings.games.find(std::string(game_id));
  return found != settings.games.end() ? found->second : GameSettings{};
}

GameSettings& game_settings_mut(Settings& settings, std::string_view game_id) {
  return settings.games[std::string(game_id)];
}

}  // namespace hd
