// The framework's path module as the page sees it: joining, normalising, resolving and
// splitting path texts the way the framework does on Linux, and the standard folders
// (XDG folders, the user's named folders of `user-dirs.dirs`, the application's own
// folders under its identifier). Texts only: nothing here touches the folders it names.
// Each failure's message is the framework's refusal text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.h"
#include "files/file_utils.h"

namespace hd::window::path_module {

// "." and ".." resolved without reaching above the start; a trailing "/" kept.
std::string normalize(std::string_view path);
// The parts joined by "/" and normalised; "." when nothing is left.
std::string join(const std::vector<std::string>& parts);
// The parts applied in turn to `current_folder` (an absolute part starts afresh), normalised.
std::string resolve(const Path& current_folder, const std::vector<std::string>& parts);
Result<std::string> dirname(std::string_view path);
Result<std::string> extname(std::string_view path);
Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext);
bool is_absolute(std::string_view path);

// The framework's numbers for the standard folders.
enum class BaseDirectory {
  Audio = 1,
  Cache,
  Config,
  Data,
  LocalData,
  Document,
  Download,
  Picture,
  Public,
  Video,
  Resource,
  Temp,
  AppConfig,
  AppData,
  AppLocalData,
  AppCache,
  AppLog,
  Desktop,
  Executable,
  Font,
  Home,
  Runtime,
  Template,
};

struct FolderOwner {
  std::string identifier;  // the application's, naming its own folders
  Path program_file;       // where the resources are found
  std::string product_name;
};

// The folder `directory` names (a number of `BaseDirectory`), with `path` under it when
// given; fails with "unknown path" when the system names no such folder.
Result<std::string> resolve_directory(int directory, std::optional<std::string> path,
                                      const FolderOwner& owner);

}  // namespace hd::window::path_module
