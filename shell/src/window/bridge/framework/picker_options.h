// What the page asks of `dialog:open`, read and checked before any picker opens, and the
// folder the picker starts in. No GTK.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "files/file_utils.h"

namespace hd::window {

// The refusal of a picker asked for while the window shows one.
inline constexpr std::string_view kPickerAlreadyOpen = "A file or folder picker is already open.";

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for any file
};

struct PickerOptions {
  bool directory = false;  // a folder picker, else a file picker
  bool multiple = false;   // answers a list of paths
  bool can_create_directories = true;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
};

// The options object (absent or null: the defaults). A key present with the wrong type
// gives none and names the key in `wrong_key`; unknown keys are ignored, null counts as
// absent.
std::optional<PickerOptions> read_picker_options(const nlohmann::json& options,
                                                 std::string* wrong_key);

struct PickerStart {
  Path folder;               // an existing folder
  std::optional<Path> file;  // a file of that folder to select, when the path named one
};

// A default path can be no longer than the system takes a path to be: PATH_MAX bytes
// with the closing zero, so 4095, each name at most NAME_MAX (255) bytes. Past that no
// folder can be found there, and the text only costs the window's thread.
inline constexpr std::size_t kLongestPickerPath = 4095;
inline constexpr std::size_t kLongestPickerName = 255;

// The refusal of a default path past those bounds.
inline constexpr std::string_view kPickerPathTooLong =
    "The picker's default path is longer than a path can be.";

// False when the default path is longer than a path or holds a name longer than a name.
bool picker_path_fits(const PickerOptions& options);

// A picker a player can read, and one the window builds in a moment: the desktop's picker
// makes a pattern of every extension, each shown in a list of filters.
inline constexpr std::size_t kMostPickerFilters = 64;
inline constexpr std::size_t kMostPickerFilterExtensions = 256;

// None when the filters are within those bounds; otherwise the refusal that says which.
std::optional<std::string> picker_filters_refusal(const PickerOptions& options);

// Where the picker opens: the default path when it is a folder; for a file picker, the
// folder of a file it names, with the file selected; otherwise its nearest existing
// folder above, and the home folder when there is none (never an empty "Recent" list).
// Never the launcher's own data folder (`own_data`), which holds its settings and nothing
// to choose: the home folder instead. A relative default path is taken from the working
// folder. Its work grows with the length of the path.
PickerStart picker_start(const PickerOptions& options, const Path& home, const Path& own_data);

// A glob that matches `extension` in any letter case ("png" gives "*.[pP][nN][gG]").
std::string extension_pattern(const std::string& extension);

}  // namespace hd::window
