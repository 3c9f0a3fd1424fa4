#include "install/install_index.h"
#include "install/manifest_reader.h"

#include <algorithm>
#include <new>

#include "encoding/unicode.h"
#include "files/file_utils.h"
#include "install/install_layout.h"
#include "json/json_node.h"

namespace hd {
namespace {

constexpr Uint128 kInt128Max = (static_cast<Uint128>(1) << 127) - 1;

std::string json_string(const std::string& text) {
  return dump_json(nlohmann::ordered_json(text), JsonStyle::Compact);
}

// Text appended in 1 MiB pieces to a file: an index of many files is never held whole.
class FileOut {
 public:
  explicit FileOut(WritableFile& file) : file_(file) { buffer_.reserve(kPiece + 4096); }
  FileOut& operator+=(std::string_view text) {
    buffer_ += text;
    if (buffer_.size() >= kPiece) flush();
    return *this;
  }
  FileOut& operator+=(char c) { return *this += std::string_view(&c, 1); }
  // Writes what is left; the first failure of any piece.
  Status finish() {
    flush();
    return std::move(status_);
  }

 private:
  static constexpr std::size_t kPiece = 1 << 20;
  void flush() {
    if (status_.ok() && !buffer_.empty()) status_ = file_.append(buffer_);
    buffer_.clear();
  }
  WritableFile& file_;
  std::string buffer_;
  Status status_;
};

// `text` as a JSON string, exactly as `json_string` writes it; plain printable ASCII,
// which is what paths and digests nearly always are, is copied without a detour.
template <typename Out>
void append_json_string(Out& out, const std::string& text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') {
      out += json_string(text);
      return;
    }
  }
  out += '"';
  out += std::string_view(text);
  out += '"';
}

// The manifest as compact JSON in its declared key order, the same bytes as the record
// writer gives, written straight into `out`: an index of many files is written fast.
template <typename Out>
void append_manifest_json(Out& out, const Manifest& manifest) {
  out += "{\"format\":";
  append_json_string(out, manifest.format);
  out += ",\"v\":" + std::to_string(manifest.v) + ",\"build\":";
  append_json_string(out, manifest.build);
  out += ",\"commit\":";
  append_json_string(out, manifest.commit);
  out += ",\"flavour\":";
  append_json_string(out, manifest.flavour);
  out += ",\"created\":" + std::to_string(manifest.created) + ",\"files\":[";
  bool first_file = true;
  for (const ManifestFile& file : manifest.files) {
    if (!first_file) out += ',';
    first_file = false;
    out += "{\"path\":";
    append_json_string(out, file.path);
    out += ",\"size\":" + std::to_string(file.size) + ",\"sha256\":";
    append_json_string(out, file.sha256);
    out += ",\"chunks\":[";
    bool first_chunk = true;
    for (const ChunkRef& chunk : file.chunks) {
      if (!first_chunk) out += ',';
      first_chunk = false;
      out += '[';
      append_json_string(out, chunk.key);
      out += ',' + std::to_string(chunk.size) + ']';
    }
    out += "],\"patches\":[";
    bool first_patch = true;
    for (const Patch& patch : file.patches) {
      if (!first_patch) out += ',';
      first_patch = false;
      out += "{\"from\":";
      append_json_string(out, patch.from);
      out += ",\"key\":";
      append_json_string(out, patch.key);
      out += ",\"size\":" + std::to_string(patch.size) + ",\"sha256\":";
      append_json_string(out, patch.sha256);
      out += '}';
    }
    out += "]}";
  }
  out += "]}";
}

// `manifest`, when given, is written in place of the index's own (the run's, not copied).
template <typename Out>
void append_index_json(Out& out, const InstallIndex& index, const Manifest* manifest = nullptr) {
  if (manifest == nullptr && index.manifest) manifest = &*index.manifest;
  out += "{\"build\":";
  if (index.build) {
    append_json_string(out, *index.build);
  } else {
    out += "null";
  }
  out += ",\"manifest\":";
  if (manifest != nullptr) {
    append_manifest_json(out, *manifest);
  } else {
    out += "null";
  }
  out += ",\"files\":{";
  bool first = true;
  for (const auto& [path, file] : index.files) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, path);
    out += ":{\"size\":";
    out += std::to_string(file.size);
    out += ",\"mtime\":";
    out += int128_text(file.mtime);
    out += ",\"sha256\":";
    append_json_string(out, file.sha256);
    out += '}';
  }
  out += "}}";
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
  Uint128 magnitude =
      value < 0 ? Uint128{0} - static_cast<Uint128>(value) : static_cast<Uint128>(value);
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
  std::string out;
  append_index_json(out, index);
  return out;
}

namespace {

template <typename Out>
void append_string_list(Out& out, const std::vector<std::string>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, list[i]);
  }
  out += ']';
}

template <typename Out>
void append_journal_json(Out& out, const Journal& journal, const Manifest* manifest = nullptr) {
  out += "{\"build\":";
  append_json_string(out, journal.build);
  out += ",\"replace\":";
  append_string_list(out, journal.replace);
  out += ",\"remove\":";
  append_string_list(out, journal.remove);
  out += ",\"index\":";
  append_index_json(out, journal.index, manifest);
  // Left out for an update, so that its journal reads as before.
  if (journal.kind != SwapKind::Update) {
    out += ",\"kind\":";
    append_json_string(out, std::string(swap_kind_text(journal.kind)));
  }
  out += '}';
}

}  // namespace

std::string_view swap_kind_text(SwapKind kind) {
  switch (kind) {
    case SwapKind::Repair:
      return "repair";
    case SwapKind::Rollback:
      return "rollback";
    case SwapKind::Update:
      break;
  }
  return {};
}

std::optional<SwapKind> swap_kind_named(std::string_view text) {
  for (SwapKind kind : {SwapKind::Repair, SwapKind::Rollback}) {
    if (text == swap_kind_text(kind)) return kind;
  }
  return std::nullopt;
}

Status read_json(const JsonNode& node, SwapKind& out) {
  if (node.is_null()) {
    out = SwapKind::Update;
    return {};
  }
  std::string text;
  RETURN_IF_ERROR(read_value(node, text));
  std::optional<SwapKind> kind = swap_kind_named(text);
  if (!kind) return Error("unknown kind of swap journal: " + escape_control_characters(text));
  out = *kind;
  return {};
}

std::string journal_json(const Journal& journal) {
  std::string out;
  append_journal_json(out, journal);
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

namespace {

InstallIndex load_index_file(const Path& path) {
  try {
    Result<std::string> text = read_file(path, kMaxLauncherRecordBytes);
    if (!text.ok()) return {};
    Result<InstallIndex> index = read_install_index_json(*text);
    // Paths from this file are later joined onto the folder and deleted or moved; one
    // that could reach outside it means the file was not written by us.
    if (!index.ok() || !index_paths_are_safe(*index)) return {};
    return std::move(*index);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace

InstallIndex load_install_index(const Path& install_dir) {
  return load_index_file(install_index_path(install_dir));
}

InstallIndex load_previous_index(const Path& install_dir) {
  return load_index_file(previous_index_path(install_dir));
}

namespace {

// {"size":…,"mtime":"…","build":…}: install.json as it was written, and its build.
std::string stamp_json(const FileInfo& info, const std::optional<std::string>& build) {
  return "{\"size\":" + std::to_string(info.size_bytes) + ",\"mtime\":\"" +
         int128_text(indexed_mtime(info)) +
         "\",\"build\":" + (build ? json_string(*build) : std::string("null")) + "}";
}

}  // namespace

Status save_install_index(const Path& install_dir, const InstallIndex& index,
                          const Manifest* manifest) {
  ASSIGN_OR_RETURN(Path temp, write_install_index_temp(install_dir, index, manifest));
  return put_install_index_in_place(install_dir, temp, index.build);
}

Result<Path> write_install_index_temp(const Path& install_dir, const InstallIndex& index,
                                      const Manifest* manifest) {
  return write_atomic_temp(install_index_path(install_dir), [&](WritableFile& file) {
    FileOut out(file);
    append_index_json(out, index, manifest);
    return out.finish();
  });
}

Status put_install_index_in_place(const Path& install_dir, const Path& temp,
                                  const std::optional<std::string>& build) {
  Path path = install_index_path(install_dir);
  RETURN_IF_ERROR(replace_with_temp(temp, path));
  // Only a shortcut: a stamp that is lost or stale sends readers to the index itself.
  Result<FileInfo> info = file_system().stat(path, FollowLinks::No);
  if (info.ok()) (void)write_file_atomic(install_stamp_path(install_dir), stamp_json(*info, build));
  return {};
}

std::optional<std::string> installed_build(const Path& install_dir) {
  Result<FileInfo> info = file_system().stat(install_index_path(install_dir), FollowLinks::Yes);
  if (!info.ok()) return std::nullopt;
  Result<std::unique_ptr<ReadableFile>> stamp =
      file_system().open_read(install_stamp_path(install_dir));
  if (stamp.ok()) {
    char buffer[1024];
    Result<std::size_t> got = (*stamp)->read_at(0, buffer, sizeof buffer);
    if (got.ok() && *got < sizeof buffer) {
      Result<nlohmann::json> value = parse_json_value(std::string_view(buffer, *got));
      if (value.ok() && value->is_object() && value->contains("size") && value->contains("mtime") &&
          value->contains("build")) {
        const nlohmann::json& size = (*value)["size"];
        const nlohmann::json& mtime = (*value)["mtime"];
        const nlohmann::json& build = (*value)["build"];
        if (size.is_number_unsigned() && size.get<std::uint64_t>() == info->size_bytes &&
            mtime.is_string() && mtime.get<std::string>() == int128_text(indexed_mtime(*info)) &&
            (build.is_null() || build.is_string())) {
          if (build.is_null()) return std::nullopt;
          return build.get<std::string>();
        }
      }
    }
  }
  return load_install_index(install_dir).build;
}

Status save_swap_journal(const Path& install_dir, const Journal& journal,
                         const Manifest* manifest) {
  return write_file_atomic(swap_journal_path(install_dir), [&](WritableFile& file) {
    FileOut out(file);
    append_journal_json(out, journal, manifest);
    return out.finish();
  });
}

}  // namespace hd
