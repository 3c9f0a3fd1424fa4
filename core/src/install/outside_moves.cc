/*
 * Keeps a JSON record of moved files, each with the device and inode of the folder it left.
 * Loading checks every entry and yields an empty list when the record as a whole cannot be used.
 * Recording loads first, merges by path and rewrites the whole file, so entries that loading drops
 * are gone after the next write.
 */
#include "install/outside_moves.h"

#include <map>

#include <nlohmann/json.hpp>

#include "files/file_utils.h"
#include "install/install_layout.h"
#include "install/manifest.h"
#include "json/json_node.h"

namespace hd {

std::vector<OutsideMove> load_outside_moves(const Path& install_dir) {
  std::vector<OutsideMove> out;
  Result<std::string> text = read_file(previous_outside_path(install_dir), kMaxLauncherRecordBytes);
  if (!text.ok()) return out;
  Result<nlohmann::json> value = parse_json_value(*text);
  if (!value.ok() || !value->is_object()) return out;
  auto files = value->find("files");
  if (files == value->end() || !files->is_array()) return out;
  for (const nlohmann::json& file : *files) {
    if (!file.is_object()) continue;
    auto path = file.find("path");
    auto device = file.find("device");
    auto inode = file.find("inode");
    // Parsed JSON counts as unsigned only for a whole number without a minus sign, so -1 or 2.0
    // drops the entry instead of being converted.
    if (path == file.end() || device == file.end() || inode == file.end() || !path->is_string() ||
        !device->is_number_unsigned() || !inode->is_number_unsigned()) {
      continue;
    }
    OutsideMove move{path->get<std::string>(),
                     {device->get<std::uint64_t>(), inode->get<std::uint64_t>()}};
    if (is_safe_manifest_path(move.path)) out.push_back(std::move(move));
  }
  return out;
}

Status record_outside_moves(const Path& install_dir, const std::vector<OutsideMove>& moves) {
  std::map<std::string, OutsideMove> by_path;
  // The move happens in the assignment, after the subscript has copied the path as key.
  for (OutsideMove& move : load_outside_moves(install_dir)) by_path[move.path] = std::move(move);
  // Runs second so that a new folder replaces the recorded one.
  for (const OutsideMove& move : moves) by_path[move.path] = move;
  nlohmann::json files = nlohmann::json::array();
  for (const auto& [path, move] : by_path) {
    files.push_back(
        {{"path", move.path}, {"device", move.folder.device}, {"inode", move.folder.inode}});
  }
  nlohmann::json record = {{"files", std::move(files)}};
  // A path that is not UTF-8 is written with replacement characters: it then names no file
  // and is never put back.
  return write_file_atomic(previous_outside_path(install_dir),
                           record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace hd
