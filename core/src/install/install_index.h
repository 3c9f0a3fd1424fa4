// The install index (install.json): what the launcher knows about the build in an
// install folder. Byte layout: docs/formats/install-index.md. The swap journal is in
// swap_journal.h, both read from their files by record_file.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "errors/result.h"
#include "install/manifest.h"
#include "json/record.h"
#include "platform/file_system.h"

namespace hd {

// Signed, as the index stores it; JSON numbers of up to 39 digits.
__extension__ typedef __int128 Int128;

struct IndexedFile {
  std::uint64_t size = 0;
  // Last-write time in nanoseconds since 1970, 0 for earlier times (`indexed_mtime`).
  Int128 mtime = 0;
  std::string sha256;  // digest text, as the manifest gives it
  bool operator==(const IndexedFile&) const = default;
};

struct InstallIndex {
  std::optional<std::string> build;
  std::optional<Manifest> manifest;
  // Files known to match the manifest, by manifest path.
  std::map<std::string, IndexedFile> files;
  bool operator==(const InstallIndex&) const = default;
};

// The index's time of a file: its last-write time in nanoseconds since 1970, 0 before.
Int128 indexed_mtime(const FileInfo& info);

// Decimal text of a 128-bit value, and its strict reader (an optional '-', digits only).
std::string int128_text(Int128 value);
Result<Int128> parse_int128(std::string_view text);

// `mtime` as the record reader sees it: a JSON integer over the whole signed 128-bit
// range. nlohmann hands integers beyond 64 bits over as floats with their text, which
// is read here digit by digit.
Status read_json(const JsonNode& node, Int128& out);

// Compact JSON in the files' key order. Written by hand around `mtime`, which no
// nlohmann value can hold beyond 64 bits.
std::string install_index_json(const InstallIndex& index);

// True when every path the index would have the launcher touch (its `files` keys and its
// manifest's file paths) obeys the manifest path rule.
bool index_paths_are_safe(const InstallIndex& index);

// The index of an install folder. A missing, unreadable or malformed install.json, and
// one naming a path that breaks the manifest path rule, give the empty index; nothing
// is reported and nothing is written.
InstallIndex load_install_index(const Path& install_dir);
// The same for the index kept beside the previous folder (`previous_index_path`).
InstallIndex load_previous_index(const Path& install_dir);

// Writes install.json through `write_file_atomic` (which creates `.launcher` when
// missing); its error is returned unchanged. Beside it goes a small stamp (the build,
// and install.json's size and time) that lets `installed_build` answer without reading
// the whole index; failing to write the stamp fails nothing. `manifest`, when given, is
// written as the index's manifest in place of `index.manifest`, so that a run's own
// manifest need not be copied into the index. The text is written in pieces, never held
// whole.
Status save_install_index(const Path& install_dir, const InstallIndex& index,
                          const Manifest* manifest = nullptr);

// `save_install_index` in two halves, so that the index can be written while the files it
// describes are still being put in place: the text written and flushed beside install.json
// (where no reader takes it for the index; its path returned)...
Result<Path> write_install_index_temp(const Path& install_dir, const InstallIndex& index,
                                      const Manifest* manifest = nullptr);
// ...then renamed over install.json, and the stamp for `build` written.
Status put_install_index_in_place(const Path& install_dir, const Path& temp,
                                  const std::optional<std::string>& build);

// The `build` that `load_install_index` would give, read from the stamp when it still
// describes install.json as it is on disk, else from the whole index.
std::optional<std::string> installed_build(const Path& install_dir);

template <>
struct RecordTraits<IndexedFile> {
  static constexpr const char* name = "IndexedFile";
  static constexpr auto fields =
      std::tuple{field("size", &IndexedFile::size), field("mtime", &IndexedFile::mtime),
                 field("sha256", &IndexedFile::sha256)};
};

template <>
struct RecordTraits<InstallIndex> {
  static constexpr const char* name = "InstallIndex";
  static constexpr auto fields =
      std::tuple{field("build", &InstallIndex::build), field("manifest", &InstallIndex::manifest),
                 field("files", &InstallIndex::files)};
};

}  // namespace hd
