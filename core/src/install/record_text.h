// The launcher's records as text, written by hand in their files' key order (`mtime`
// keeps its 128 bits, which no nlohmann value holds) and straight into their files in
// pieces, so that an index of many files is never held whole. Shared by the index and
// the journal writers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "errors/result.h"
#include "install/install_index.h"
#include "json/json_node.h"
#include "platform/file_system.h"

namespace hd::record_text {

inline std::string json_string(const std::string& text) {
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

}  // namespace hd::record_text
