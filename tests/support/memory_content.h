// An in-memory content store for install tests: publishes builds the way the studio's
// pipeline does (content-defined chunks, zstd, keys by SHA-256, optional patches against
// an older build) and serves them as a `DownloadSource`, counting what was fetched.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "install/download_source.h"
#include "install/manifest.h"

namespace hd::testing {

using BuildFiles = std::map<std::string, std::string>;  // manifest path -> content

class MemoryContent : public DownloadSource {
 public:
  // Publishes `files` as build `build_id`; with `patch_from`, adds a zstd patch for every
  // file whose path the older build also has and whose content differs.
  Manifest publish(const std::string& build_id, const BuildFiles& files,
                   const std::string& format_prefix = "test",
                   const std::vector<std::pair<std::string, BuildFiles>>& patch_from = {});
  // The same with every file cut into chunks of `chunk_bytes` (the last one shorter), so
  // that small files can share chunks: many files of a few bytes each then exercise what
  // needs large ones with the content-defined cut.
  Manifest publish_in_chunks_of(std::size_t chunk_bytes, const std::string& build_id,
                                const BuildFiles& files);

  std::unique_ptr<FetchSession> open_session(std::shared_ptr<BufferPool> body_buffers) override;

  // Faults and counters.
  void fail_path(const std::string& path, const std::string& message);
  void clear_failures();
  void replace_object(const std::string& path, std::string bytes);
  int fetch_count(const std::string& path) const;
  std::uint64_t chunk_fetches() const;
  std::uint64_t patch_fetches() const;
  std::uint64_t fetched_bytes() const;
  std::set<std::string> fetched_paths() const;
  void reset_counters();

  // Called by sessions.
  Result<std::string> serve(const std::string& path);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> objects_;
  std::map<std::string, std::string> failures_;
  std::map<std::string, int> fetches_;
  std::uint64_t fetched_bytes_ = 0;
};

// Cuts `content` into chunk references exactly as the content pipeline does.
std::vector<ChunkRef> chunk_refs(const std::string& content);
std::string zstd_compress(const std::string& bytes);
// A zstd patch that rebuilds `new_content` with `old_content` as raw prefix.
std::string zstd_patch(const std::string& old_content, const std::string& new_content);

}  // namespace hd::testing
