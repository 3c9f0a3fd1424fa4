#include "install/folder_walk.h"

#include <cerrno>

#include "files/file_utils.h"

namespace hd {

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
      if (!target.ok() && !is_absent(target.error())) return std::move(target).error();
    }
    return Obstacle{prefix, path, info->type};
  }
}

}  // namespace hd
