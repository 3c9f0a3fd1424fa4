// open_site and open_folder: hand an address to the browser, or a folder to the file
// manager. Neither changes the launcher's state.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "app/app.h"
#include "commands.h"
#include "platform/file_system.h"
#include "site_address.h"
#include "state/folders.h"

namespace hd::shell {
namespace {

// The lock ends with the return, so `core` is not held while the browser is started.
Environment environment_under_core(AppState& state) {
  auto core = state.core();
  return core->app.environment();
}

// The folder's full path for the opener; as it is when the system cannot say.
Path full_path(const Path& folder) {
  // With an error code given, a failed lookup is reported here instead of thrown.
  std::error_code error;
  Path absolute = std::filesystem::absolute(folder, error);
  return error ? folder : absolute;
}

}  // namespace

Answer open_site_command(ShellContext& context, const std::string& key,
                         const std::optional<std::string>& game_id,
                         const std::optional<std::string>& slug) {
  AppState& state = *context.state;
  const Environment environment = environment_under_core(state);

  std::string text;
  std::string base;
  // Without a game id the key names one of the product's own links, resolved against the
  // environment's site; with one, both the link and its base come from the game.
  if (!game_id) {
    text = product_link(key);
    base = environment_info(product(), environment).site;
  } else {
    Result<Game> game = copy_game(state, *game_id);
    if (!game.ok()) return Answer::refuse(command_error(game.error()));
    // A key the game has no link for becomes "/" instead of a refusal.
    text = game_link(*game, key).value_or("/");
    base = game_link_base(*game, environment);
  }

  // No address means a refusal here, before the opener is asked for anything.
  std::optional<std::string> address = site_address(text, base, slug);
  if (!address) return Answer::refuse("That link isn't available.");
  if (!context.url_opener->open_url(*address).ok()) {
    return Answer::refuse("Couldn't open your web browser.");
  }
  return Answer::null();
}

Answer open_folder_command(ShellContext& context, const std::string& which) {
  Path folder;
  // Only these two fixed names are accepted, so the caller can never pass a path of its own.
  if (which == "library") {
    folder = library_dir();
  } else if (which == "data") {
    folder = data_dir();
  } else {
    return Answer::refuse("Unknown folder.");
  }

  // Created first, since the folder may not exist yet and the file manager would have nothing to
  // show.
  Status created = file_system().create_directories(folder);
  if (!created.ok()) return Answer::refuse(command_error(created.error()));
  if (!context.folder_opener->open_folder(full_path(folder)).ok()) {
    return Answer::refuse("Couldn't open File Explorer.");
  }
  return Answer::null();
}

}  // namespace hd::shell
