// "uninstall-games" and "forget-game-data": every install folder the launcher knows of,
// and what the games keep in their data folders.
#include <algorithm>
#include <vector>

#include "bin/cli.h"
#include "catalogue/game_folders.h"
#include "install/install_index.h"
#include "install/uninstall.h"
#include "platform/file_system.h"

namespace hd::cli {
namespace {

// The path's pieces without empty ones, so "a/b/" and "a/b" compare equal.
std::vector<std::string> components(const Path& path) {
  std::vector<std::string> out;
  for (const Path& piece : path.lexically_normal()) {
    if (!piece.empty()) out.push_back(piece.string());
  }
  return out;
}

bool lies_inside(const Path& inner, const Path& outer) {
  std::vector<std::string> in = components(inner);
  std::vector<std::string> out = components(outer);
  return in.size() >= out.size() && std::equal(out.begin(), out.end(), in.begin());
}

// A single folder name: the clean-up never reaches past the folder it is given.
bool is_plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::vector<Path> collect_install_folders(const App& app) {
  std::vector<Path> folders;
  if (app.catalogue) {
    for (const Game& game : app.catalogue->games) {
      folders.push_back(game_install_dir(app.settings, game));
    }
  }
  for (const auto& [id, entry] : app.settings.games) {
    if (entry.install_dir) folders.emplace_back(*entry.install_dir);
  }
  std::sort(folders.begin(), folders.end(),
            [](const Path& a, const Path& b) { return components(a) < components(b); });
  folders.erase(
      std::unique(folders.begin(), folders.end(),
                  [](const Path& a, const Path& b) { return components(a) == components(b); }),
      folders.end());
  return folders;
}

bool records_build(const Path& folder) { return installed_build(folder).has_value(); }

}  // namespace

Status uninstall_games(const App& app) {
  // A folder another program is changing stays; the others are still removed.
  Status first;
  for (const Path& folder : collect_install_folders(app)) {
    if (!records_build(folder)) continue;
    Status removed = uninstall_folder(folder);
    if (first.ok() && !removed.ok()) first = std::move(removed);
  }
  return first;
}

Status forget_game_data(const App& app) {
  if (!app.catalogue) return ok_status();
  std::vector<Path> folders = collect_install_folders(app);
  for (const Game& game : app.catalogue->games) {
    const GameFolders& names = game.folders;
    if (!is_plain_name(names.data)) continue;
    Path data = game_data_dir(game);
    if (data.filename().string() != names.data) continue;
    bool installed_inside = std::any_of(folders.begin(), folders.end(), [&](const Path& folder) {
      return lies_inside(folder, data) && records_build(folder);
    });
    if (!installed_inside) {
      (void)file_system().remove_all(data);
      continue;
    }
    (void)file_system().remove(data / "launcher-settings.json");
    for (const std::string& save : names.saves) {
      if (is_plain_name(save)) (void)file_system().remove_all(data / save);
    }
  }
  return ok_status();
}

}  // namespace hd::cli
