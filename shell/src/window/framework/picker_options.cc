/*
 * Turns the page's picker options into checked values, decides where the picker opens, and builds
 * the glob patterns for its filters. read_picker_options goes through the keys in a fixed order
 * and stops at the first with a wrong type. picker_start then takes the result and looks at the
 * disk to find a folder that exists. extension_pattern works on one extension at a time and needs
 * neither.
 */
#include "framework/picker_options.h"

#include <cctype>
#include <filesystem>
#include <system_error>

namespace hd::window {
namespace {

bool present(const nlohmann::json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && !it->is_null();
}

// False means a wrong type only. A missing or null key is fine and leaves the flag as it was, so
// the default set in PickerOptions stands.
bool read_flag(const nlohmann::json& options, const char* key, bool& flag) {
  if (!present(options, key)) return true;
  // Indexing a const object needs the key to exist, which the test above has made sure of. The
  // other readers rely on it in the same way.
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

// Filters read before a bad one stay in the list, which does no harm because the caller then
// discards the whole result.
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

// The error code keeps a path that cannot be read from throwing; it counts as no folder.
bool is_folder(const Path& path) {
  std::error_code failed;
  return std::filesystem::is_directory(path, failed);
}

bool is_file(const Path& path) {
  std::error_code failed;
  return std::filesystem::exists(path, failed) && !std::filesystem::is_directory(path, failed);
}

}  // namespace

std::optional<PickerOptions> read_picker_options(const nlohmann::json& options,
                                                 std::string* wrong_key) {
  PickerOptions read;
  if (options.is_null()) return read;
  // Names the offending key for the caller, who may pass null when it does not care. On success
  // wrong_key is left untouched.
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

PickerStart picker_start(const PickerOptions& options, const Path& home) {
  if (options.default_path && !options.default_path->empty()) {
    std::error_code failed;
    // A relative path is taken from the process's current directory.
    Path wanted = std::filesystem::absolute(Path(*options.default_path), failed);
    if (!failed) {
      wanted = wanted.lexically_normal();
      // A trailing slash survives normalizing and leaves an empty file name: "/tmp/x/" becomes
      // "/tmp/x" here. Without this step the first folder tried above it would be "/tmp/x" again.
      if (!wanted.has_filename()) wanted = wanted.parent_path();
      if (is_folder(wanted)) return {wanted, std::nullopt};
      // An existing file opens its folder with the file named as the second value. When a folder
      // is being picked, a file falls through to the loop, which gives its folder alone.
      if (!options.directory && is_file(wanted)) return {wanted.parent_path(), wanted};
      // Climbs to the nearest folder that exists: for "/home/a/new/x.txt" without "new", it tries
      // "/home/a/new" and settles on "/home/a".
      for (Path above = wanted.parent_path(); !above.empty(); above = above.parent_path()) {
        if (is_folder(above)) return {above, std::nullopt};
        // The root is its own parent, so the loop would not end without this.
        if (above == above.parent_path()) break;
      }
    }
  }
  return {home, std::nullopt};
}

std::string extension_pattern(const std::string& extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  // Unsigned, because isalpha and its kin are undefined for negative values, which the bytes of
  // non-ASCII text can be as plain char.
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      // Both cases of a letter match: "png" gives "*.[pP][nN][gG]", and "mp3" gives "*.[mM][pP]3".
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
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

}  // namespace hd::window
