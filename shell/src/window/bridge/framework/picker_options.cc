/*
 * Reads a JSON options object into a checked struct and works out where a picker should open.
 * Reading stops at the first key of the wrong type; the size checks are separate calls that give a
 * refusal to show. `picker_start` repeats the path check itself, makes the path absolute as text,
 * looks for the nearest folder that exists and swaps in the home folder where that one will not
 * do.
 */
#include "bridge/framework/picker_options.h"

#include <cctype>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/nearest_folder.h"

namespace hd::window {
namespace {

// Must come before each `options[key]` below: on a const JSON object, indexing a key that is not
// there is undefined.
bool present(const nlohmann::json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && !it->is_null();
}

// False means the wrong type. An absent key returns true and leaves `flag` at the caller's
// default.
bool read_flag(const nlohmann::json& options, const char* key, bool& flag) {
  if (!present(options, key)) return true;
  if (!options[key].is_boolean()) return false;
  flag = options[key].get<bool>();
  return true;
}

bool read_text(const nlohmann::json& options, const char* key, std::optional<std::string>& text) {
  if (!present(options, key)) return true;
  if (!options[key].is_string()) return false;
  text = options[key].get<std::string>();
  return true;
}

// One bad entry refuses the whole list. `filters` may then hold the entries read before it, so the
// caller must drop them, as `read_picker_options` does.
bool read_filters(const nlohmann::json& options, std::vector<FileFilter>& filters) {
  if (!present(options, "filters")) return true;
  const nlohmann::json& list = options["filters"];
  if (!list.is_array()) return false;
  for (const nlohmann::json& item : list) {
    if (!item.is_object() || !item.contains("name") || !item["name"].is_string() ||
        !item.contains("extensions") || !item["extensions"].is_array()) {
      return false;
    }
    FileFilter filter{item["name"].get<std::string>(), {}};
    for (const nlohmann::json& extension : item["extensions"]) {
      if (!extension.is_string()) return false;
      filter.extensions.push_back(extension.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return true;
}

bool is_file(const Path& path) {
  std::error_code failed;
  // Anything that exists and is not a folder counts. The error codes keep both tests from
  // throwing, and a path whose lookup fails counts as no file.
  return std::filesystem::exists(path, failed) && !std::filesystem::is_directory(path, failed);
}

// `path` from the root, "." and ".." resolved and no trailing "/", in one pass.
Path absolute_normal(std::string_view path) {
  std::string whole;
  if (!path.starts_with('/')) {
    std::error_code failed;
    whole = std::filesystem::current_path(failed).string();
    // Without a working folder, a relative path is taken from the root.
    if (failed) whole.clear();
    whole += '/';
  }
  whole += path;
  std::vector<std::string_view> names;
  std::string_view rest = whole;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view name = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // A ".." above the root is dropped, so "/a/../../b" gives "/b". This works on the text alone
      // and follows no links.
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(name);
  }
  std::string normal;
  for (std::string_view name : names) {
    normal += '/';
    normal += name;
  }
  return Path(normal.empty() ? "/" : normal);
}

PickerStart start_for(const PickerOptions& options) {
  Path wanted = absolute_normal(*options.default_path);
  Path folder = shell::nearest_existing_folder(wanted);
  // Equal paths mean the default path is itself a folder. For "/home/u/a.png" the nearest folder
  // is "/home/u", so they differ and an existing a.png is selected. `absolute_normal` leaves no
  // trailing slash that would upset the comparison.
  if (folder != wanted && !options.directory && is_file(wanted)) return {folder, wanted};
  return {folder, std::nullopt};
}

}  // namespace

std::optional<PickerOptions> read_picker_options(const nlohmann::json& options,
                                                 std::string* wrong_key) {
  PickerOptions read;
  if (options.is_null()) return read;
  auto wrong = [&](const char* key) {
    if (wrong_key != nullptr) *wrong_key = key;
    return std::nullopt;
  };
  if (!options.is_object()) return wrong("options");
  if (!read_flag(options, "directory", read.directory)) return wrong("directory");
  if (!read_flag(options, "multiple", read.multiple)) return wrong("multiple");
  bool recursive = false;  // of the framework's file scopes, which this window has none of
  if (!read_flag(options, "recursive", recursive)) return wrong("recursive");
  if (!read_flag(options, "canCreateDirectories", read.can_create_directories)) {
    return wrong("canCreateDirectories");
  }
  if (!read_text(options, "title", read.title)) return wrong("title");
  if (!read_text(options, "defaultPath", read.default_path)) return wrong("defaultPath");
  if (!read_filters(options, read.filters)) return wrong("filters");
  return read;
}

bool picker_path_fits(const PickerOptions& options) {
  if (!options.default_path) return true;
  std::string_view path = *options.default_path;
  // Measured first, so the walk over the names below is bounded too.
  if (path.size() > kLongestPickerPath) return false;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    if (path.substr(0, slash).size() > kLongestPickerName) return false;
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return true;
}

std::optional<std::string> picker_filters_refusal(const PickerOptions& options) {
  if (options.filters.size() > kMostPickerFilters) {
    return "The picker shows at most " + std::to_string(kMostPickerFilters) + " filters, not " +
           std::to_string(options.filters.size()) + ".";
  }
  for (const FileFilter& filter : options.filters) {
    if (filter.extensions.size() > kMostPickerFilterExtensions) {
      return "A filter of the picker takes at most " + std::to_string(kMostPickerFilterExtensions) +
             " extensions, not " + std::to_string(filter.extensions.size()) + ".";
    }
  }
  return std::nullopt;
}

PickerStart picker_start(const PickerOptions& options, const Path& home, const Path& own_data) {
  // `start_for` dereferences the default path, so an absent one has to be turned away here.
  if (!options.default_path || options.default_path->empty() || !picker_path_fits(options)) {
    return {home, std::nullopt};
  }
  PickerStart start = start_for(options);
  // The data folder however written, links included: before the first install the
  // library inside it is not made yet, and its nearest folder is the data folder.
  std::error_code failed;
  // An error gives false and keeps the start. Only the data folder itself is swapped for home; a
  // folder inside it is kept.
  if (!own_data.empty() && std::filesystem::equivalent(start.folder, own_data, failed)) {
    return {home, std::nullopt};
  }
  return start;
}

std::string extension_pattern(const std::string& extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  // Unsigned because `std::isalpha` is undefined for negative values, which bytes past 127 can be
  // as plain char.
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') {
      // Taken literally, not as glob syntax.
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      // Digits and dots have no case and go in as they are: "mp3" gives "*.[mM][pP]3".
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

}  // namespace hd::window
