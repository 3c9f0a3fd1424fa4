/*
 * Builds manifests with their objects in memory and plays the download side for install tests.
 * Publishing stores compressed chunks and patches in a map by object path and returns the manifest
 * that refers to them; sessions fetch from that map through serve, which applies scripted failures
 * and counts. Chunk paths come from the hash of the uncompressed bytes, so equal chunks share one
 * object across files and builds. One mutex guards objects, failures and counters. Sessions hold a
 * reference to the store, so it must outlive them.
 */
#include "support/memory_content.h"

#include <zstd.h>

#include "files/sha256.h"
#include "install/fastcdc.h"

namespace hd::testing {
namespace {

// A fetch is complete when start returns; poll only hands over results, so it never waits and
// wakeup has nothing to interrupt. The session's own fields have no lock, so calls on one session
// must not overlap.
class MemorySession final : public FetchSession {
 public:
  explicit MemorySession(MemoryContent& store) : store_(store) {}
  FetchId start(const std::string& path, std::uint64_t max_bytes, std::uint64_t) override {
    FetchId id = next_++;
    Result<std::string> bytes = store_.serve(path);
    // The limit applies to the stored, compressed size, and a reply of exactly max_bytes passes. A
    // reply refused here has already been counted by serve.
    if (bytes.ok() && bytes->size() > max_bytes) bytes = Error("the reply is too large");
    ready_.push_back({id, std::move(bytes)});
    return id;
  }
  std::vector<Completed> poll(std::chrono::milliseconds) override {
    std::vector<Completed> out;
    // The swap empties ready_, so each completion is delivered once.
    out.swap(ready_);
    return out;
  }
  void wakeup() override {}
  std::size_t pending() const override { return ready_.size(); }

 private:
  MemoryContent& store_;
  FetchId next_ = 1;
  std::vector<Completed> ready_;
};

// A file's entry without its chunks: path, size and whole-file digest.
ManifestFile file_entry(const std::string& path, const std::string& content) {
  ManifestFile file;
  file.path = path;
  file.size = content.size();
  file.sha256 = sha256_hex(content);
  return file;
}

}  // namespace

// The old content is only referenced, not copied, so it must stay alive until compression ends,
// and a decoder must be given the same prefix. Window log 27 allows matches up to 128 MiB back,
// and long-distance matching helps find them in the old content.
std::string zstd_patch(const std::string& old_content, const std::string& new_content) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 27);
  ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1);
  ZSTD_CCtx_refPrefix(context, old_content.data(), old_content.size());
  // Sized for zstd's worst case, then shrunk to the bytes written.
  std::string patch(ZSTD_compressBound(new_content.size()), '\0');
  size_t size =
      ZSTD_compress2(context, patch.data(), patch.size(), new_content.data(), new_content.size());
  ZSTD_freeCCtx(context);
  patch.resize(size);
  return patch;
}

std::string zstd_compress(const std::string& bytes) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 1));
  return out;
}

// The chunks cover the content without gaps or overlap, each search starting where the last cut
// ended. Empty content gives no chunks.
std::vector<ChunkRef> chunk_refs(const std::string& content) {
  std::vector<ChunkRef> refs;
  const auto* data = reinterpret_cast<const std::uint8_t*>(content.data());
  std::size_t offset = 0;
  while (offset < content.size()) {
    fastcdc::Cut cut = fastcdc::cut_point(data + offset, content.size() - offset);
    refs.push_back({sha256_hex(std::string_view(content).substr(offset, cut.length)), cut.length});
    offset += cut.length;
  }
  return refs;
}

Manifest MemoryContent::publish_in_chunks_of(std::size_t chunk_bytes, const std::string& build_id,
                                             const BuildFiles& files) {
  // Publishing no files yields just the manifest's header fields. This must come before the lock,
  // since publish takes the same non-recursive mutex.
  Manifest manifest = publish(build_id, {}, "test");
  std::lock_guard lock(mutex_);
  for (const auto& [path, content] : files) {
    ManifestFile file = file_entry(path, content);
    // Ten bytes in chunks of 4 give pieces of 4, 4 and 2. chunk_bytes must be above zero, or the
    // offset would never advance.
    for (std::size_t offset = 0; offset < content.size(); offset += chunk_bytes) {
      std::string piece = content.substr(offset, chunk_bytes);
      file.chunks.push_back({sha256_hex(piece), piece.size()});
      objects_[chunk_object_path(file.chunks.back().key)] = zstd_compress(piece);
    }
    manifest.files.push_back(std::move(file));
  }
  return manifest;
}

Manifest MemoryContent::publish(const std::string& build_id, const BuildFiles& files,
                                const std::string& format_prefix,
                                const std::vector<std::pair<std::string, BuildFiles>>& patch_from) {
  Manifest manifest;
  manifest.format = format_prefix + "-manifest";
  manifest.v = 1;
  manifest.build = build_id;
  manifest.commit = "c0ffee";
  manifest.flavour = "test";
  // The creation time and commit are constants, so the same input gives the same manifest on each
  // run.
  manifest.created = 1700000000;
  std::lock_guard lock(mutex_);
  for (const auto& [path, content] : files) {
    ManifestFile file = file_entry(path, content);
    file.chunks = chunk_refs(content);
    std::size_t offset = 0;
    for (const ChunkRef& chunk : file.chunks) {
      objects_[chunk_object_path(chunk.key)] = zstd_compress(content.substr(offset, chunk.size));
      offset += chunk.size;
    }
    for (const auto& [older_build, older_files] : patch_from) {
      auto older = older_files.find(path);
      // A file that is new or unchanged since the older build gets no patch from it.
      if (older == older_files.end() || older->second == content) continue;
      std::string patch = zstd_patch(older->second, content);
      // Size and hash describe the patch itself, not the file it rebuilds. It is stored as it is,
      // being a zstd frame already.
      Patch entry{older_build, "patches/" + build_id + "/" + sha256_hex(patch) + ".zst",
                  patch.size(), sha256_hex(patch)};
      objects_[entry.key] = patch;
      file.patches.push_back(entry);
    }
    manifest.files.push_back(std::move(file));
  }
  return manifest;
}

std::unique_ptr<FetchSession> MemoryContent::open_session(std::shared_ptr<BufferPool>) {
  return std::make_unique<MemorySession>(*this);
}

Result<std::string> MemoryContent::serve(const std::string& path) {
  std::lock_guard lock(mutex_);
  // Counted before the outcome is known, so failed and missing paths count as fetches too but add
  // nothing to fetched_bytes_.
  ++fetches_[path];
  auto failure = failures_.find(path);
  // A scripted failure wins over an existing object and lasts until clear_failures.
  if (failure != failures_.end()) return Error(failure->second);
  auto found = objects_.find(path);
  if (found == objects_.end()) return Error("no object " + path);
  fetched_bytes_ += found->second.size();
  return found->second;
}

void MemoryContent::fail_path(const std::string& path, const std::string& message) {
  std::lock_guard lock(mutex_);
  failures_[path] = message;
}

void MemoryContent::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

// Manifests already returned keep their old hashes and sizes, so this can simulate a damaged
// object.
void MemoryContent::replace_object(const std::string& path, std::string bytes) {
  std::lock_guard lock(mutex_);
  objects_[path] = std::move(bytes);
}

int MemoryContent::fetch_count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = fetches_.find(path);
  return found == fetches_.end() ? 0 : found->second;
}

std::uint64_t MemoryContent::chunk_fetches() const {
  std::lock_guard lock(mutex_);
  std::uint64_t count = 0;
  // rfind from position 0 can match only at the start, which makes it a prefix test. Repeated
  // fetches of one path all count.
  for (const auto& [path, n] : fetches_) count += path.rfind("chunks/", 0) == 0 ? n : 0;
  return count;
}

std::uint64_t MemoryContent::patch_fetches() const {
  std::lock_guard lock(mutex_);
  std::uint64_t count = 0;
  for (const auto& [path, n] : fetches_) count += path.rfind("patches/", 0) == 0 ? n : 0;
  return count;
}

std::uint64_t MemoryContent::fetched_bytes() const {
  std::lock_guard lock(mutex_);
  return fetched_bytes_;
}

std::set<std::string> MemoryContent::fetched_paths() const {
  std::lock_guard lock(mutex_);
  std::set<std::string> out;
  for (const auto& [path, n] : fetches_) out.insert(path);
  return out;
}

// Objects and scripted failures stay, so a test can publish and install, then count a second
// install alone.
void MemoryContent::reset_counters() {
  std::lock_guard lock(mutex_);
  fetches_.clear();
  fetched_bytes_ = 0;
}

}  // namespace hd::testing
