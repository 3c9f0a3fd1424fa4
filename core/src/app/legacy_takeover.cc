/*
 * Carries installs made by an earlier launcher into the App's settings, and finds and runs that
 * launcher's uninstaller. Adoption goes game by game: the earlier settings file suggests a folder,
 * the folder is probed for an install, and only then is an entry filled in; the settings are
 * written once after the loop. The uninstaller half keeps no state and looks the program up in the
 * registry each time it is needed.
 */
#include "app/legacy_takeover.h"

#include <string>
#include <utility>
#include <vector>

#include "catalogue/game_folders.h"
#include "encoding/unicode.h"
#include "files/file_utils.h"
#include "install/install_index.h"
#include "json/json_node.h"
#include "platform/process.h"
#include "state/folders.h"
#include "state/registry_value.h"

namespace hd {
namespace {

constexpr const char* kDefaultLegacySettingsFile = "launcher-settings.json";

// A legacy value that isn't an object, or whose `settingsFile` is missing or not a string, falls
// back to the default name.
std::string legacy_settings_file_name(const nlohmann::json& legacy) {
  if (legacy.is_object()) {
    auto name = legacy.find("settingsFile");
    if (name != legacy.end() && name->is_string()) return name->get<std::string>();
  }
  return kDefaultLegacySettingsFile;
}

// The earlier launcher's settings for the game; an empty object when there are none
// that read.
nlohmann::json read_legacy_settings(const Path& path) {
  // The earlier launcher kept a handful of values per game.
  constexpr std::uint64_t kMaxLegacySettingsBytes = 1 << 20;
  Result<std::string> bytes = read_file(path, kMaxLegacySettingsBytes);
  // A failed read, text that doesn't parse and JSON that isn't an object all end as an empty
  // object, so the caller looks members up without an error path and falls back to the default
  // folder.
  if (!bytes.ok()) return nlohmann::json::object();
  Result<nlohmann::json> value = parse_json_value(*bytes);
  if (!value.ok() || !value->is_object()) return nlohmann::json::object();
  return std::move(value).value();
}

std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
  auto member = object.find(key);
  if (member == object.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

bool names_regular_file(const Path& path) {
  Result<FileInfo> info = file_system().stat(path, FollowLinks::Yes);
  return info.ok() && info->type == FileType::Regular;
}

bool holds_install(const Path& folder, const Game& game) {
  // The index is asked first; the executables are the fallback for a folder whose index is absent
  // or names no build. One of them being a regular file is enough.
  if (installed_build(folder)) return true;
  for (const std::string& executable : game.build.executables) {
    if (names_regular_file(join_relative(folder, executable))) return true;
  }
  return false;
}

// Adopts the game's earlier install when there is one; true when it did.
bool adopt_legacy_install(Settings& settings, const Game& game) {
  Path data_folder = game_data_dir(game);
  nlohmann::json earlier =
      read_legacy_settings(join_folder_name(data_folder, legacy_settings_file_name(*game.legacy)));

  std::optional<std::string> install_dir = text_member(earlier, "install_dir");
  // A folder named by the earlier settings wins outright: if it holds no install, the default
  // folder isn't tried as well.
  Path folder =
      install_dir ? Path(*install_dir) : join_folder_name(data_folder, game.folders.defaultGame);
  // Tested before the settings are touched, so a game without an earlier install gains nothing
  // from this call.
  if (!holds_install(folder, game)) return false;

  GameSettings& entry = game_settings_mut(settings, game.id);
  entry.install_dir = folder.string();
  entry.channel = text_member(earlier, "channel");
  entry.installed_build = text_member(earlier, "installed_build");
  entry.installed_channel = text_member(earlier, "installed_channel");
  // Only fills a gap: with no last game recorded, the first game adopted in catalogue order
  // becomes it, and later ones leave it alone.
  if (!settings.last_game) settings.last_game = game.id;
  return true;
}

}  // namespace

void import_legacy_installs(App& app) {
  if (!app.catalogue) return;
  std::vector<Game> games = app.catalogue->games;
  bool adopted = false;
  for (const Game& game : games) {
    if (!game.legacy || game.legacy->is_null()) continue;
    // A game that already has an entry is skipped, so its recorded folder and channel aren't
    // overwritten and a second call doesn't adopt it again.
    if (app.settings.games.count(game.id) != 0) continue;
    if (adopt_legacy_install(app.settings, game)) adopted = true;
  }
  if (adopted) (void)write_settings(app.settings);
}

std::optional<Path> legacy_uninstaller() {
  const std::optional<Legacy>& legacy = product().legacy;
  if (!legacy) return std::nullopt;
  std::optional<OpenRegistryKey> key =
      OpenRegistryKey::open("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
                            legacy->installerAppId + "_is1");
  if (!key) return std::nullopt;
  Result<std::string> value = query_registry_value(*key, "UninstallString");
  if (!value.ok()) return std::nullopt;

  std::string_view text = trim_white_space(*value);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  Path path{std::string(text)};
  Result<FileInfo> info = file_system().stat(path, FollowLinks::Yes);
  if (!info.ok() || info->type == FileType::Directory || info->type == FileType::None) {
    return std::nullopt;
  }
  return path;
}

Status run_legacy_uninstaller() {
  std::optional<Path> uninstaller = legacy_uninstaller();
  if (!uninstaller) return Error("the old launcher is already gone");

  ProcessSpec spec;
  spec.program = *uninstaller;
  spec.arguments.assign(std::begin(kLegacyUninstallerArguments),
                        std::end(kLegacyUninstallerArguments));
  ASSIGN_OR_RETURN(std::unique_ptr<Process> process, process_runner().start(spec));
  ASSIGN_OR_RETURN(int exit_code, process->wait());
  // The wait has succeeded by here; a nonzero exit code is still reported as a failure, with the
  // code in the message.
  if (exit_code != 0) {
    return Error("the old launcher's uninstaller stopped with code " + std::to_string(exit_code));
  }
  return {};
}

}  // namespace hd
