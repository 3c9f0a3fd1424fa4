/*
 * Works out paths as text: some functions take path texts apart and rebuild them, others turn a
 * folder number into a path from the environment. `split` feeds the first group, so the empty
 * parts and inner dots it drops are gone for every function built on it. Folder lookups pass an
 * empty optional up when a variable or a listed folder is missing, and `resolve_directory` turns
 * it into "unknown path". `user-dirs.dirs` is read again on each lookup of a named folder; nothing
 * is kept here between calls.
 */
#include "bridge/framework/path_module.h"

#include <map>

#include "platform/environment_variables.h"
#include "platform/file_system.h"

namespace hd::window::path_module {
namespace {

// A path text split the way the framework's paths split on Unix: an optional root, a
// leading "." kept only as the first part of a relative path, other "." and empty parts
// dropped, ".." kept.
struct Parts {
  bool root = false;
  bool leading_dot = false;
  std::vector<std::string_view> names;  // ".." included
};

// The names are views into `path`, so that text must outlive the result. "./a//b/." gives
// leading_dot with the names a and b; "/./a" gives root and a, without leading_dot.
Parts split(std::string_view path) {
  Parts parts;
  parts.root = !path.empty() && path.front() == '/';
  bool first = true;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view name = path.substr(0, slash);
    // npos is tested first because npos + 1 wraps to 0, which would hand back the same text and
    // never end the loop.
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (name == "." && first && !parts.root) parts.leading_dot = true;
    if (!name.empty()) first = false;
    if (name.empty() || name == ".") continue;
    parts.names.push_back(name);
  }
  return parts;
}

// Drops the last name of a built path, never its root.
void pop_name(std::string& built) {
  if (built.empty() || built == "/") return;
  std::size_t slash = built.rfind('/');
  if (slash == std::string::npos) {
    built.clear();
  } else {
    // A slash at 0 is the root and stays: "/a" becomes "/", while "a/b" becomes "a".
    built.erase(slash == 0 ? 1 : slash);
  }
}

// Each ".." takes back the last name built. With nothing to take back it is dropped, so "../a"
// gives "a" and "/a/../../b" gives "/b"; "a/.." cancels out to an empty text.
std::string normalize_without_absolute(std::string_view path) {
  Parts parts = split(path);
  std::string built = parts.root ? "/" : "";
  for (std::string_view name : parts.names) {
    if (name == "..") {
      pop_name(built);
      continue;
    }
    if (!built.empty() && built.back() != '/' && built.back() != '\\') built += '/';
    built += name;
  }
  return built;
}

// A trailing "/" or "/." is ignored, so "a/b/" gives "b". None for a root, an empty text or one
// ending in "..".
std::optional<std::string_view> file_name(std::string_view path) {
  Parts parts = split(path);
  if (parts.names.empty() || parts.names.back() == "..") return std::nullopt;
  return parts.names.back();
}

std::optional<std::string> variable(const char* name) { return environment_variables().get(name); }

// A relative or empty value counts as unset, so `under_home` goes on to its fallback.
std::optional<std::string> absolute_variable(const char* name) {
  std::optional<std::string> value = variable(name);
  if (value && is_absolute(*value)) return value;
  return std::nullopt;
}

std::optional<std::string> home_folder() {
  std::optional<std::string> home = variable("HOME");
  if (home && !home->empty()) return home;
  return std::nullopt;
}

// With XDG_CACHE_HOME unset and HOME=/home/u, the cache folder is /home/u/.cache. None only when
// HOME is unset or empty as well.
std::optional<std::string> under_home(const char* variable_name, const char* fallback) {
  if (auto value = absolute_variable(variable_name)) return value;
  if (auto home = home_folder()) return *home + "/" + fallback;
  return std::nullopt;
}

std::optional<std::string> config_folder() { return under_home("XDG_CONFIG_HOME", ".config"); }
std::optional<std::string> data_folder() { return under_home("XDG_DATA_HOME", ".local/share"); }

// The user's named folders, as `user-dirs.dirs` lists them: XDG_MUSIC_DIR="$HOME/Music".
std::optional<std::string> user_folder(std::string_view name) {
  std::optional<std::string> config = config_folder();
  std::optional<std::string> home = home_folder();
  if (!config || !home) return std::nullopt;
  Result<std::string> text = read_file(Path(*config) / "user-dirs.dirs", 64 * 1024);
  if (!text.ok()) return std::nullopt;
  // The loop has no early exit: when a key is listed twice, the last usable line wins.
  std::optional<std::string> found;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    auto trim = [](std::string_view text_part) {
      while (!text_part.empty() && (text_part.front() == ' ' || text_part.front() == '\t')) {
        text_part.remove_prefix(1);
      }
      while (!text_part.empty() &&
             (text_part.back() == ' ' || text_part.back() == '\t' || text_part.back() == '\r')) {
        text_part.remove_suffix(1);
      }
      return text_part;
    };
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, equals));
    std::string_view value = trim(line.substr(equals + 1));
    if (key != "XDG_" + std::string(name) + "_DIR") continue;
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // "$HOME" is five characters, so "$HOME/Music" with home /home/u gives /home/u/Music. A value
    // that starts with neither this nor "/" is skipped.
    if (value.starts_with("$HOME")) {
      found = *home + std::string(value.substr(5));
    } else if (value.starts_with("/")) {
      found = std::string(value);
    }
  }
  return found;
}

// `base` with `name` below it; none without a base.
std::optional<std::string> below(std::optional<std::string> base, std::string_view name) {
  if (!base) return std::nullopt;
  return *base + "/" + std::string(name);
}

std::optional<std::string> cache_folder() { return under_home("XDG_CACHE_HOME", ".cache"); }

std::string resource_folder(const FolderOwner& owner) {
  std::string folder = owner.program_file.parent_path().string();
  // Installed as a system package, the program's files sit in the lib folder beside bin.
  if (folder.ends_with("/usr/bin")) {
    // Takes off "bin" but leaves the slash: "/usr/bin" becomes "/usr/", then "/usr/lib/" and the
    // product name.
    folder.erase(folder.size() - 3);
    folder += "lib/" + owner.product_name;
  }
  return folder;
}

std::optional<std::string> base_folder(BaseDirectory directory, const FolderOwner& owner) {
  switch (directory) {
    case BaseDirectory::Audio:
      return user_folder("MUSIC");
    case BaseDirectory::Cache:
      return cache_folder();
    case BaseDirectory::Config:
      return config_folder();
    case BaseDirectory::Data:
    case BaseDirectory::LocalData:
      return data_folder();
    case BaseDirectory::Document:
      return user_folder("DOCUMENTS");
    case BaseDirectory::Download:
      return user_folder("DOWNLOAD");
    case BaseDirectory::Picture:
      return user_folder("PICTURES");
    case BaseDirectory::Public:
      return user_folder("PUBLICSHARE");
    case BaseDirectory::Video:
      return user_folder("VIDEOS");
    case BaseDirectory::Resource:
      return resource_folder(owner);
    case BaseDirectory::Temp: {
      std::optional<std::string> temp = variable("TMPDIR");
      return temp ? *temp : std::string("/tmp");
    }
    case BaseDirectory::AppConfig:
      return below(config_folder(), owner.identifier);
    case BaseDirectory::AppData:
    case BaseDirectory::AppLocalData:
      return below(data_folder(), owner.identifier);
    case BaseDirectory::AppCache:
      return below(cache_folder(), owner.identifier);
    case BaseDirectory::AppLog:
      return below(below(data_folder(), owner.identifier), "logs");
    case BaseDirectory::Desktop:
      return user_folder("DESKTOP");
    case BaseDirectory::Executable:
      if (auto bin = absolute_variable("XDG_BIN_HOME")) return bin;
      // By default this gives .local/share/../bin under home, which is .local/bin; the ".." stays
      // in the text.
      return below(data_folder(), "../bin");
    case BaseDirectory::Font:
      return below(data_folder(), "fonts");
    case BaseDirectory::Home:
      return home_folder();
    case BaseDirectory::Runtime:
      return absolute_variable("XDG_RUNTIME_DIR");
    case BaseDirectory::Template:
      return user_folder("TEMPLATES");
  }
  return std::nullopt;
}

// A path added to a folder: an absolute one replaces it.
std::string push_path(std::string base, std::string_view path) {
  if (is_absolute(path)) return std::string(path);
  if (!base.empty() && base.back() != '/') base += '/';
  return base + std::string(path);
}

// Resource paths keep everything under the resource folder: the root and each ".." become
// names of their own.
std::string resource_relative(std::string_view path) {
  Parts parts = split(path);
  // The marks make the result relative whatever the input, so `push_path` cannot let it replace
  // the folder: "/etc/../x" gives "_root_/etc/_up_/x".
  std::string built = parts.root ? "_root_" : "";
  for (std::string_view name : parts.names) {
    if (!built.empty()) built += '/';
    built += name == ".." ? "_up_" : std::string(name);
  }
  return built;
}

}  // namespace

std::string normalize(std::string_view path) {
  std::string normal = normalize_without_absolute(path);
  // The walk empties both of these texts. Only the exact "." and ".." come back; "a/.." stays
  // empty.
  if (normal.empty() && (path == ".." || path == ".")) return std::string(path);
  if ((path.ends_with('/') || path.ends_with('\\')) && !normal.ends_with('/')) normal += '/';
  return normal;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    joined += part;
    // Parts are glued as text, so a later "/b" does not start afresh: "/a" and "/b" give "/a/b"
    // here but "/b" in `resolve`. An empty part adds no slash, which keeps an empty part followed
    // by "a" relative.
    if (!part.empty() && !part.ends_with('/') && !part.ends_with('\\')) joined += '/';
  }
  std::string normal = normalize_without_absolute(joined);
  return normal.empty() ? "." : normal;
}

std::string resolve(const Path& current_folder, const std::vector<std::string>& parts) {
  std::string resolved = current_folder.string();
  // ".." is settled only once the last part is in, so a part can step back over an earlier one: /w
  // with "a" and "../b" gives /w/b.
  for (const std::string& part : parts) resolved = push_path(std::move(resolved), part);
  return normalize_without_absolute(resolved);
}

// Here ".." is a name like any other, so "a/.." gives "a". "/a/b" gives "/a", "./a" gives ".", and
// "a" or "." gives an empty text; a root or an empty text fails.
Result<std::string> dirname(std::string_view path) {
  Parts parts = split(path);
  if (parts.names.empty() && !parts.leading_dot) return Error("path does not have a parent");
  std::string parent = parts.root ? "/" : "";
  std::size_t kept = parts.names.empty() ? 0 : parts.names.size() - 1;
  if (parts.leading_dot && !parts.names.empty()) parent = ".";
  for (std::size_t i = 0; i < kept; ++i) {
    if (!parent.empty() && parent.back() != '/') parent += '/';
    parent += parts.names[i];
  }
  return parent;
}

Result<std::string> extname(std::string_view path) {
  std::optional<std::string_view> name = file_name(path);
  std::size_t dot = name ? name->rfind('.') : std::string_view::npos;
  // A dot at 0 marks a hidden file, not an extension: ".bashrc" fails, "a.tar.gz" gives "gz" and
  // "a." gives an empty text.
  if (!name || dot == std::string_view::npos || dot == 0) {
    return Error("path does not have an extension");
  }
  return std::string(name->substr(dot + 1));
}

Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext) {
  std::optional<std::string_view> name = file_name(path);
  if (!name) return Error("path does not have a basename");
  // `ext` is a plain suffix and needs its own dot: ".png" turns "a.png" into "a", while "png"
  // leaves "a.".
  if (ext && name->ends_with(*ext)) name->remove_suffix(ext->size());
  return std::string(*name);
}

bool is_absolute(std::string_view path) { return path.starts_with('/'); }

Result<std::string> resolve_directory(int directory, std::optional<std::string> path,
                                      const FolderOwner& owner) {
  // Checked as a number before the cast. The bounds are the first and last enumerators, so a new
  // folder must lie between them and needs its own case in `base_folder`.
  if (directory < static_cast<int>(BaseDirectory::Audio) ||
      directory > static_cast<int>(BaseDirectory::Template)) {
    return Error("unknown path");
  }
  auto which = static_cast<BaseDirectory>(directory);
  std::optional<std::string> base = base_folder(which, owner);
  if (!base) return Error("unknown path");
  if (!path) return *base;
  return push_path(*base, which == BaseDirectory::Resource ? resource_relative(*path) : *path);
}

}  // namespace hd::window::path_module
