// Build manifests: every file of a build with its chunks and patches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "envelope/envelope.h"
#include "errors/result.h"
#include "json/record.h"

namespace hd {

// The largest manifest reply taken: far above the manifest of any real build, low enough
// that a hostile reply cannot take the machine's memory.
inline constexpr std::uint64_t kMaxManifestBytes = 256ull << 20;

// One chunk of a file, written as the JSON pair [key, size].
struct ChunkRef {
  std::string key;  // digest text of the chunk's plain bytes
  std::uint64_t size = 0;
  bool operator==(const ChunkRef&) const = default;
};

struct Patch {
  std::string from;  // build id of the older build
  std::string key;
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const Patch&) const = default;
};

struct ManifestFile {
  std::string path;  // relative, '/'-separated
  std::uint64_t size = 0;
  std::string sha256;
  std::vector<ChunkRef> chunks;
  std::vector<Patch> patches;
  bool operator==(const ManifestFile&) const = default;
};

struct Manifest {
  std::string format;
  std::uint32_t v = 0;
  std::string build;
  std::string commit;
  std::string flavour;
  std::int64_t created = 0;
  std::vector<ManifestFile> files;
  bool operator==(const Manifest&) const = default;
};

// The path rule for every relative path that comes from a manifest or from a state file
// written from one: refused when it holds "..", '\\', ':' or NUL anywhere, begins with '/',
// or names something inside the `.launcher` folder.
bool is_safe_manifest_path(std::string_view path);

// A manifest path as the file system resolves it: empty and "." pieces dropped, so that
// `a//b`, `a/./b` and `a/b` compare equal.
std::string canonical_path(std::string_view path);

// The checks after the signature: format and version, then each file's path rule and
// chunk sizes. Errors: "unsupported manifest {} v{}", "unsafe path in manifest: {}",
// "chunks of {} do not add up to its size".
Status check_manifest(const Manifest& manifest, std::string_view format_prefix);

// The one check of a downloaded build manifest: opens the envelope (expected format
// `{format_prefix}-signed-manifest`, the game's release key), reads the payload (errors
// under "payload JSON"), then `check_manifest`. Envelope errors are passed on as they are.
Result<Manifest> verify_manifest(Envelope envelope, std::string_view format_prefix,
                                 std::string_view release_public_key);

template <>
struct RecordTraits<ChunkRef> {
  static constexpr const char* name = "ChunkRef";
  static constexpr bool tuple = true;
  static constexpr auto fields =
      std::tuple{field("key", &ChunkRef::key), field("size", &ChunkRef::size)};
};

template <>
struct RecordTraits<Patch> {
  static constexpr const char* name = "Patch";
  static constexpr auto fields =
      std::tuple{field("from", &Patch::from), field("key", &Patch::key),
                 field("size", &Patch::size), field("sha256", &Patch::sha256)};
};

template <>
struct RecordTraits<ManifestFile> {
  static constexpr const char* name = "ManifestFile";
  static constexpr auto fields =
      std::tuple{field("path", &ManifestFile::path), field("size", &ManifestFile::size),
                 field("sha256", &ManifestFile::sha256), field("chunks", &ManifestFile::chunks),
                 field("patches", &ManifestFile::patches, Presence::Default)};
  static constexpr std::size_t min_positions = 4;
};

template <>
struct RecordTraits<Manifest> {
  static constexpr const char* name = "Manifest";
  static constexpr auto fields =
      std::tuple{field("format", &Manifest::format),   field("v", &Manifest::v),
                 field("build", &Manifest::build),     field("commit", &Manifest::commit),
                 field("flavour", &Manifest::flavour), field("created", &Manifest::created),
                 field("files", &Manifest::files)};
};

}  // namespace hd
