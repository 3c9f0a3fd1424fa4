#include "install/install_index.h"

#include <algorithm>

#include "files/file_utils.h"
#include "install/install_layout.h"
#include "json/json_node.h"

namespace hd {
namespace {

constexpr Uint128 kInt128Max = (static_cast<Uint128>(1) << 127) - 1;

std::string json_string(const std::string& text) {
  return dump_json(nlohmann::ordered_json(text), JsonStyle::Compact);
}

Error not_i128(const JsonNode& node) {
  return Error("invalid value: integer `" + node.text() + "`, expected i128");
}

}  // namespace

Int128 indexed_mtime(const FileInfo& info) {
  // No file system holds a time near 2^127 ns (about 5.4e21 years).
  return static_cast<Int128>(std::min(info.mtime_ns, kInt128Max));
}

std::string int128_text(Int128 value) {
  Uint128 magnitude = value < 0 ? Uint128{0} - static_cast<Uint128>(value)
                                : static_cast<Uint128>(value);
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

Result<Int128> parse_int128(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty()) return Error("not an integer");
  // The most negative value has no positive counterpart, so its magnitude may be one more.
  Uint128 limit = negative ? kInt128Max + 1 : kInt128Max;
  Uint128 magnitude = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return Error("not an integer");
    unsigned digit = static_cast<unsigned>(c - '0');
    if (magnitude > (limit - digit) / 10) return Error("out of range");
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<Int128>(magnitude);
  return magnitude == kInt128Max + 1 ? static_cast<Int128>(-static_cast<Int128>(kInt128Max) - 1)
                                     : -static_cast<Int128>(magnitude);
}

Status read_json(const JsonNode& node, Int128& out) {
  switch (node.type()) {
    case JsonNode::Type::Integer:
      out = node.as_integer();
      return {};
    case JsonNode::Type::Unsigned:
      out = static_cast<Int128>(node.as_unsigned());
      return {};
    case JsonNode::Type::Float: {
      const std::string& text = node.text();
      if (text.find_first_of(".eE") != std::string::npos) {
        return json_detail::invalid_type(node, "i128");
      }
      Result<Int128> value = parse_int128(text);
      if (!value.ok()) return not_i128(node);
      out = *value;
      return {};
    }
    default:
      return json_detail::invalid_type(node, "i128");
  }
}

std::string install_index_json(const InstallIndex& index) {
  std::string out = "{\"build\":";
  out += index.build ? json_string(*index.build) : "null";
  out += ",\"manifest\":";
  out += index.manifest ? write_json_text(*index.manifest, JsonStyle::Compact) : "null";
  out += ",\"files\":{";
  bool first = true;
  for (const auto& [path, file] : index.files) {
    if (!first) out += ',';
    first = false;
    out += json_string(path);
    out += ":{\"size\":";
    out += std::to_string(file.size);
    out += ",\"mtime\":";
    out += int128_text(file.mtime);
    out += ",\"sha256\":";
    out += json_string(file.sha256);
    out += '}';
  }
  out += "}}";
  return out;
}

std::string journal_json(const Journal& journal) {
  std::string out = "{\"build\":";
  out += json_string(journal.build);
  out += ",\"replace\":";
  out += write_json_text(journal.replace, JsonStyle::Compact);
  out += ",\"remove\":";
  out += write_json_text(journal.remove, JsonStyle::Compact);
  out += ",\"index\":";
  out += install_index_json(journal.index);
  out += '}';
  return out;
}

bool index_paths_are_safe(const InstallIndex& index) {
  for (const auto& entry : index.files) {
    if (!is_safe_manifest_path(entry.first)) return false;
  }
  if (index.manifest) {
    for (const ManifestFile& file : index.manifest->files) {
      if (!is_safe_manifest_path(file.path)) return false;
    }
  }
  return true;
}

InstallIndex load_install_index(const Path& install_dir) {
  Result<std::string> text = read_file(install_index_path(install_dir));
  if (!text.ok()) return {};
  Result<InstallIndex> index = read_json_text<InstallIndex>(*text);
  // Paths from this file are later joined onto the folder and deleted or moved; one that
  // could reach outside it means the file was not written by us.
  if (!index.ok() || !index_paths_are_safe(*index)) return {};
  return std::move(*index);
}

Status save_install_index(const Path& install_dir, const InstallIndex& index) {
  return write_file_atomic(install_index_path(install_dir), install_index_json(index));
}

Status save_swap_journal(const Path& install_dir, const Journal& journal) {
  return write_file_atomic(swap_journal_path(install_dir), journal_json(journal));
}

}  // namespace hd
