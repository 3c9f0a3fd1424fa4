/*
 * Reads and writes the record of what is installed, and answers quickly which build that is.
 * Saving writes the index to a temporary file, moves it into place, then writes a small stamp with
 * the index's size, time and build. The quick query believes the stamp only while size and time
 * match the index on disk, and otherwise loads the whole index. Loading gives an empty index for a
 * file that cannot be used, so callers have no error to handle. File times are 128-bit integers,
 * which need their own conversion to and from text.
 */
#include "install/install_index.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>
#include <new>

#include "encoding/unicode.h"
#include "files/file_utils.h"
#include "install/install_layout.h"
#include "install/record_file.h"
#include "install/record_text.h"
#include "json/json_node.h"

namespace hd {

using record_text::append_index_json;
using record_text::FileOut;
using record_text::json_string;

namespace {

constexpr Uint128 kInt128Max = (static_cast<Uint128>(1) << 127) - 1;

Error not_i128(const JsonNode& node) {
  return Error("invalid value: integer `" + node.text() + "`, expected i128");
}

}  // namespace

// Clamping comes before the cast, since a larger unsigned value would turn negative in the signed
// type.
Int128 indexed_mtime(const FileInfo& info) {
  // No file system holds a time near 2^127 ns (about 5.4e21 years).
  return static_cast<Int128>(std::min(info.mtime_ns, kInt128Max));
}

// Subtracting from zero in the unsigned type gives the right magnitude even for the lowest value,
// which cannot be negated as signed. Digits come out lowest first and are reversed at the end:
// -120 is collected as "021-". The loop runs at least once, so zero gives "0".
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

// Accepts an optional "-" and then decimal digits only. Empty text, a lone "-", a leading "+" and
// spaces are refused, while leading zeros pass and "-0" gives 0.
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
    // The test comes before the multiplication, so the magnitude cannot overflow. With a limit of
    // 127 and a magnitude of 12, digit 7 passes, as (127 - 7) / 10 is 12, but digit 8 is refused,
    // as (127 - 8) / 10 is 11.
    if (magnitude > (limit - digit) / 10) return Error("out of range");
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<Int128>(magnitude);
  // The lowest value is reached as the negated maximum minus one, because its magnitude does not
  // fit the signed type and could not be negated there.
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
    // A number held as a float may still be an integer too wide for 64 bits. It is parsed from its
    // text, not from the float, so no digits are lost to rounding. A point or an exponent makes it
    // a wrong type, even in "1.0" or "1e3".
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

// Both the file table and the embedded manifest are checked, since removals take their paths from
// the manifest. One bad path rejects the whole index.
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

// An unreadable file, an unsafe path and running out of memory all end the same way, as an index
// with no files and no manifest. To a caller this looks like a folder without an index.
InstallIndex load_index_file(const Path& path) {
  try {
    Result<InstallIndex> index = read_install_index_file(path);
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
  // The time is written as a string because it may exceed what a JSON reader keeps exactly as a
  // number. Size 5, time 7 and no build give {"size":5,"mtime":"7","build":null}.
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
  // The JSON is written through `FileOut` into the file instead of being built as one string
  // first, and the status of `finish` becomes the callback's result.
  return write_atomic_temp(install_index_path(install_dir), [&](WritableFile& file) {
    FileOut out(file);
    append_index_json(out, index, manifest);
    return out.finish();
  });
}

// The index has to be in place before its stamp is made, since the stamp records the size and time
// of the file at its final path. A run cut off between the two steps leaves the older stamp, which
// is ignored as long as its size or time differs.
Status put_install_index_in_place(const Path& install_dir, const Path& temp,
                                  const std::optional<std::string>& build) {
  Path path = install_index_path(install_dir);
  RETURN_IF_ERROR(replace_with_temp(temp, path));
  // Only a shortcut: a stamp that is lost or stale sends readers to the index itself.
  Result<FileInfo> info = file_system().stat(path, FollowLinks::No);
  if (info.ok()) (void)write_file_atomic(install_stamp_path(install_dir), stamp_json(*info, build));
  return {};
}

// Works from the index's current size and time, so with no index there is no build, even if a
// stamp is left over.
std::optional<std::string> installed_build(const Path& install_dir) {
  Result<FileInfo> info = file_system().stat(install_index_path(install_dir), FollowLinks::Yes);
  if (!info.ok()) return std::nullopt;
  Result<std::unique_ptr<ReadableFile>> stamp =
      file_system().open_read(install_stamp_path(install_dir));
  if (stamp.ok()) {
    char buffer[1024];
    Result<std::size_t> got = (*stamp)->read_at(0, buffer, sizeof buffer);
    // A read that fills the buffer may have cut the text short, so a stamp of 1024 bytes or more
    // is not parsed and the index is loaded instead.
    if (got.ok() && *got < sizeof buffer) {
      Result<nlohmann::json> value = parse_json_value(std::string_view(buffer, *got));
      if (value.ok() && value->is_object() && value->contains("size") && value->contains("mtime") &&
          value->contains("build")) {
        const nlohmann::json& size = (*value)["size"];
        const nlohmann::json& mtime = (*value)["mtime"];
        const nlohmann::json& build = (*value)["build"];
        // Each type test stands before its `get`, which throws on a value of the wrong type. The
        // time is compared as text, in the same form the stamp was written in.
        if (size.is_number_unsigned() && size.get<std::uint64_t>() == info->size_bytes &&
            mtime.is_string() && mtime.get<std::string>() == int128_text(indexed_mtime(*info)) &&
            (build.is_null() || build.is_string())) {
          // A null build in a matching stamp is a full answer, so the index is not loaded to look
          // again.
          if (build.is_null()) return std::nullopt;
          return build.get<std::string>();
        }
      }
    }
  }
  return load_install_index(install_dir).build;
}

}  // namespace hd
