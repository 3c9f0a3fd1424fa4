// The launcher's records as text, by their field tables (`mtime` keeps its 128 bits,
// which no nlohmann value holds) and straight into their files in pieces, so that an
// index of many files is never held whole. Shared by the index and the journal writers.
#pragma once

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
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

// `value` as compact JSON, the same bytes as the record writer gives (keys in their
// tables' order), written straight into `out` by the records' field tables.
// `substitute(out, member)` may write a field of a record in place of the writer: true
// when it did.
template <typename Out, typename T, typename Substitute>
void append_json(Out& out, const T& value, const Substitute& substitute);

struct NoSubstitute {
  template <typename Out, typename Member>
  bool operator()(Out&, Member) const {
    return false;
  }
};

template <typename Out, typename T>
void append_json(Out& out, const T& value) {
  append_json(out, value, NoSubstitute{});
}

template <typename Out, typename T, typename Substitute>
void append_json(Out& out, const T& value, const Substitute& substitute) {
  if constexpr (std::is_same_v<T, std::string>) {
    append_json_string(out, value);
  } else if constexpr (std::is_same_v<T, Int128>) {
    out += int128_text(value);
  } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out += std::string_view(digits, static_cast<std::size_t>(end - digits));
  } else if constexpr (json_detail::is_optional<T>::value) {
    if (value) {
      append_json(out, *value, substitute);
    } else {
      out += "null";
    }
  } else if constexpr (json_detail::is_vector<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ',';
      first = false;
      append_json(out, item, substitute);
    }
    out += ']';
  } else if constexpr (json_detail::is_map<T>::value) {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : value) {
      if (!first) out += ',';
      first = false;
      append_json_string(out, key);
      out += ':';
      append_json(out, item, substitute);
    }
    out += '}';
  } else if constexpr (json_detail::is_record<T>::value) {
    constexpr bool tuple = json_detail::is_tuple<T>::value;
    out += tuple ? '[' : '{';
    bool first = true;
    std::apply(
        [&](const auto&... fields) {
          auto one = [&](const auto& f) {
            if (!json_detail::is_written(value, f)) return;
            if (!first) out += ',';
            first = false;
            if constexpr (!tuple) {
              out += '"';
              out += std::string_view(f.key);
              out += "\":";
            }
            if (!substitute(out, f.member)) append_json(out, value.*(f.member), substitute);
          };
          (one(fields), ...);
        },
        RecordTraits<T>::fields);
    out += tuple ? ']' : '}';
  } else {
    out += dump_json(write_json(value), JsonStyle::Compact);
  }
}

// `manifest`, when given, is written in place of the index's own (the run's, not copied).
template <typename Out>
void append_index_json(Out& out, const InstallIndex& index, const Manifest* manifest = nullptr) {
  append_json(out, index, [&](Out& into, auto member) {
    if constexpr (std::is_same_v<decltype(member), decltype(&InstallIndex::manifest)>) {
      if (manifest != nullptr && member == &InstallIndex::manifest) {
        append_json(into, *manifest);
        return true;
      }
    }
    return false;
  });
}

}  // namespace hd::record_text
