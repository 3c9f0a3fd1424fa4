// The studio's content store on disk and the content pipeline that fills it.
//
// Layout below the store's root:
//   chunks/{first two characters}/{key}.zst   every chunk of every game, stored once
//   patches/{digest}.zst                      zstd patches, named by their own digest
//   games/{game}/manifests/{build}.json       signed build manifests as served
//
// Publishing cuts every file with the launcher's FastCDC chunker (the scan of an install
// finds local data only when the boundaries agree), names each chunk by the SHA-256 of
// its plain bytes, compresses new ones with zstd, and signs the manifest in an envelope.
// Patches are zstd frames made with the older build's file as raw prefix, as the
// launcher's apply_patch reads them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.h"
#include "install/manifest.h"
#include "studio/game_spec.h"

namespace hd::studio {

using Path = std::filesystem::path;

struct PublishOptions {
  // Older builds of the same game to make patches from: each file of the new build that
  // also exists, with other content, at the same path in one of them gets a patch.
  std::vector<std::string> patch_from;
  std::string commit;
  std::string flavour = "release";
  // `created` of the manifest; 0: the current time in seconds.
  std::int64_t created = 0;
  int compression_level = 3;
};

struct PublishedBuild {
  Manifest manifest;
  std::string document;  // the signed manifest exactly as served
  std::string sha256;    // of `document`
  std::uint64_t total_bytes = 0;
  std::uint64_t chunks_written = 0;  // new chunks; reused ones are not counted
  std::uint64_t patches_written = 0;
};

// True for build ids that can name a manifest file: 1 to 64 of A-Z a-z 0-9 . _ + -, not
// beginning with '.'.
bool valid_build_id(std::string_view build_id);

class ContentStore {
 public:
  explicit ContentStore(Path root) : root_(std::move(root)) {}

  const Path& root() const { return root_; }
  // Paths of objects; keys and names are taken as they stand (callers check them).
  Path chunk_path(std::string_view key) const;
  Path patch_path(std::string_view patch_key) const;  // "patches/{digest}.zst"
  Path manifest_path(std::string_view game_id, std::string_view build_id) const;

  // Publishes `source` (every regular file below it) as `build_id` of the game. Safe
  // against readers of the store: every object appears whole, by rename.
  Result<PublishedBuild> publish(const GameSpec& game, const Path& source,
                                 std::string_view build_id, const PublishOptions& options) const;

  // The stored, signed manifest of a build, checked with the game's key.
  Result<PublishedBuild> load(const GameSpec& game, std::string_view build_id) const;

  // A file of a published build, put together from its chunks.
  Result<std::string> assemble(const ManifestFile& file) const;

 private:
  Path root_;
};

// The whole content of a file (plain reads: the studio stays out of the file system
// layer that tests may fault).
Result<std::string> read_whole_file(const Path& path);

// Writes `bytes` as the whole of `path` by a temporary file and a rename, creating the
// parent folders. No fsync: the store is rebuilt by publishing again.
Status write_whole_file(const Path& path, std::string_view bytes);

}  // namespace hd::studio
