/*
 * Brings an installed game to life as a separate process, and runs the setup program a build may
 * need beforehand. A start goes through fixed steps: find the executable, build the environment
 * and the argument, set the execute bit, hand the specification to the process runner. The setup
 * path waits for its process and leaves a marker file on success, and that file is its only memory
 * between calls. Neither path calls the other, so the order of the two is up to the caller.
 */
#include "install/game_start.h"

#include "catalogue/game_folders.h"
#include "files/file_utils.h"

namespace hd {
namespace {

// A stat that fails for whatever reason counts as no file, so callers cannot tell absence from a
// failure to look.
bool exists_as_regular_file(const Path& path) {
  Result<FileInfo> info = file_system().stat(path, FollowLinks::Yes);
  return info.ok() && info->type == FileType::Regular;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that itself contains `from` is
  // not expanded again. `from` must not be empty, as it would match at every step and the loop
  // would not end.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

Result<std::string> variable_name(const Game& game, std::string_view suffix) {
  std::string name = game.contract.envPrefix + "_" + std::string(suffix);
  // The prefix comes from the catalogue; a name with "=" would set another variable.
  if (!is_valid_environment_name(name)) {
    return Error("the game's environment prefix \"" + game.contract.envPrefix +
                 "\" cannot name an environment variable");
  }
  return name;
}

}  // namespace

// The order of the list decides: a later entry is used only when no earlier one is a regular file.
std::optional<Path> find_executable(const Game& game, const Path& folder) {
  for (const std::string& entry : game.build.executables) {
    Path candidate = join_relative(folder, entry);
    if (exists_as_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<std::vector<std::string>> game_environment(const Game& game, Environment environment,
                                                  const std::optional<std::string>& token,
                                                  const std::string& channel_id) {
  ASSIGN_OR_RETURN(std::string api_name, variable_name(game, "API"));
  ASSIGN_OR_RETURN(std::string channel_name, variable_name(game, "CHANNEL"));
  ASSIGN_OR_RETURN(std::string token_name, variable_name(game, "TOKEN"));
  std::vector<std::string> entries = current_environment();
  set_environment_entry(entries, api_name, environment_info(product(), environment).api);
  set_environment_entry(entries, channel_name, channel_id);
  if (token) {
    set_environment_entry(entries, token_name, *token);
  } else {
    // The entries start as a copy of the launcher's own environment, so a token variable already
    // set there would otherwise reach a game started without one.
    remove_environment_entry(entries, token_name);
  }
  return entries;
}

Result<std::unique_ptr<Process>> start_game(const Game& game, const Path& folder,
                                            Environment environment,
                                            const std::optional<std::string>& token,
                                            const std::string& channel_id) {
  std::optional<Path> exe = find_executable(game, folder);
  if (!exe) return not_installed(game.name);

  ProcessSpec spec;
  spec.program = *exe;
  spec.working_folder = exe->has_parent_path() ? exe->parent_path() : folder;
  ASSIGN_OR_RETURN(spec.environment, game_environment(game, environment, token, channel_id));
  if (game.build.passDataDirArg) {
    // The expanded text is pushed as one element, so spaces in the data folder's path do not split
    // it into several arguments.
    spec.arguments.push_back(
        replace_all(*game.build.passDataDirArg, "{dataDir}", game_data_dir(game).string()));
  }
  // Installed files carry no execute bit.
  Status executable = file_system().make_executable(*exe);
  if (!executable.ok()) return executable.error().context("start " + exe->string());
  Result<std::unique_ptr<Process>> started = process_runner().start(spec);
  if (!started.ok()) return started.error().context("start " + exe->string());
  return started;
}

Path prerequisites_marker(const Path& folder) { return folder / ".launcher" / "prereqs-done"; }

// The result says whether the installer ran, not whether it succeeded. An error can also come
// after it ran, when the marker cannot be written; the next call then runs it again unless an
// entry was left at the marker's path.
Result<bool> run_prerequisites(const Game& game, const Path& folder) {
  if (!game.build.prerequisites) return false;
  Path installer = join_relative(folder, *game.build.prerequisites);
  if (!exists_as_regular_file(installer)) return false;
  Path marker = prerequisites_marker(folder);
  // Any entry at this path counts as the marker, whatever it holds, even a dangling link, because
  // links are not followed.
  if (file_system().stat(marker, FollowLinks::No).ok()) return false;

  RETURN_IF_ERROR(file_system().make_executable(installer));
  ProcessSpec spec;
  spec.program = installer;
  spec.arguments = {"/quiet", "/norestart"};
  ASSIGN_OR_RETURN(std::unique_ptr<Process> process, process_runner().start(spec));
  ASSIGN_OR_RETURN(int exit_code, process->wait());
  // Windows Installer's success, "another version is installed already", and success
  // that wants a restart.
  if (exit_code != 0 && exit_code != 1638 && exit_code != 3010) return true;

  // The folder may not exist yet, and opening the marker inside it needs it.
  RETURN_IF_ERROR(file_system().create_directories(folder / ".launcher"));
  ASSIGN_OR_RETURN(std::unique_ptr<WritableFile> file, file_system().open_write(marker));
  RETURN_IF_ERROR(file->append("ok"));
  RETURN_IF_ERROR(file->close());
  return true;
}

}  // namespace hd
