/*
 * Looks at folder trees under an install folder and flushes changed ones to disk, with all access
 * going through `file_system()`. One walk follows a single relative path down from the root and
 * stops at the first entry that is no folder. The other lists a whole tree by recursion, handing
 * the same output list and the same status down every level, so an unreadable folder costs only
 * its own entries. Nothing is kept between calls.
 */
#include "install/folder_walk.h"

#include <cerrno>
#include <future>
#include <iterator>
#include <map>

#include "files/file_utils.h"

namespace hd {
namespace {

// `prefix` is the path of `folder` below the root. It is empty for the root itself, which keeps a
// leading "/" off: "a" becomes "a" there, and "x/y/a" under "x/y".
void list_below(const Path& folder, const std::string& prefix, std::vector<std::string>& out,
                Status& first_failure) {
  FileSystem& fs = file_system();
  Result<std::vector<std::string>> names = fs.list_directory(folder);
  if (!names.ok()) {
    // Later failures must not replace the first one, which is what the caller gets.
    if (first_failure.ok()) first_failure = std::move(names).error();
    return;
  }
  for (const std::string& name : *names) {
    std::string relative = prefix.empty() ? name : prefix + "/" + name;
    Result<FileInfo> info = fs.stat(folder / name, FollowLinks::No);
    if (info.ok() && info->type == FileType::Directory) {
      list_below(folder / name, relative, out, first_failure);
    } else {
      out.push_back(std::move(relative));
    }
  }
}

}  // namespace

// An error that carries no `IoError` counts as a failure to look, not as absence.
bool is_absent(const Error& error) {
  const IoError* io = error.find<IoError>();
  return io != nullptr && (io->code == ENOENT || io->code == ENOTDIR);
}

Result<std::optional<Obstacle>> find_obstacle(const Path& root, std::string_view relative,
                                              LinkPolicy links) {
  FileSystem& fs = file_system();
  std::string prefix;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = relative.find('/', start);
    // For "a/b/c" the loop looks at "a", then at "a/b", and ends here before "c". In "a//b" the
    // empty piece is skipped, so the prefix stays "a".
    if (slash == std::string_view::npos) return std::nullopt;  // the last piece is the file
    std::string_view piece = relative.substr(start, slash - start);
    start = slash + 1;
    if (piece.empty()) continue;
    if (!prefix.empty()) prefix += '/';
    prefix.append(piece);

    Path path = join_relative(root, prefix);
    Result<FileInfo> info = fs.stat(path, FollowLinks::No);
    if (!info.ok()) {
      if (is_absent(info.error())) return std::nullopt;
      return std::move(info).error();
    }
    if (info->type == FileType::Directory) continue;
    if (info->type == FileType::Symlink && links == LinkPolicy::FollowToFolders) {
      Result<FileInfo> target = fs.stat(path, FollowLinks::Yes);
      if (target.ok() && target->type == FileType::Directory) continue;
      // A dangling link is absent when followed and falls through to be reported as an obstacle.
      // Another failure, such as a loop of links, is returned as an error.
      if (!target.ok() && !is_absent(target.error())) return std::move(target).error();
    }
    return Obstacle{prefix, path, info->type};
  }
}

Status list_files(const Path& folder, const Path& root, std::vector<std::string>& out) {
  std::string prefix =
      folder == root ? std::string() : folder.lexically_relative(root).generic_string();
  Status first_failure;
  list_below(folder, prefix, out, first_failure);
  return first_failure;
}

void sync_folders_from_the_top(const std::set<Path>& folders, WorkerPool* pool) {
  std::map<std::ptrdiff_t, std::vector<const Path*>> levels;
  for (const Path& folder : folders) {
    // The depth is the number of path pieces: "/g" has two ("/" and "g"), "/g/a" has three. The
    // map runs through its keys in rising order, so parents come first.
    levels[std::distance(folder.begin(), folder.end())].push_back(&folder);
  }
  FileSystem& fs = file_system();
  for (const auto& [depth, level] : levels) {
    if (pool == nullptr) {
      for (const Path* folder : level) (void)fs.sync_directory(*folder);
      continue;
    }
    std::vector<std::future<void>> synced;
    synced.reserve(level.size());
    for (const Path* folder : level) {
      synced.push_back(pool->submit([&fs, folder] { (void)fs.sync_directory(*folder); }));
    }
    // The whole level has to finish before the next one is submitted, or a folder could be flushed
    // ahead of its parent.
    for (std::future<void>& flush : synced) flush.get();
  }
}

}  // namespace hd
