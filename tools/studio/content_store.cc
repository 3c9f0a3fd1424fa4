/*
 * Turns a folder of game files into content-addressed chunks, patches and a signed manifest on
 * disk, and reads them back. In publish, chunk_file cuts and hashes on the calling thread while
 * ChunkWriter's threads compress and store; once they have all finished, changed files are patched
 * against older builds, and the manifest is signed and written last. load takes the way back from
 * manifest path to checked manifest, and assemble rebuilds a file from the chunks that manifest
 * lists. Every object is written through write_whole_file, whose rename keeps half-written data
 * from showing under a final name.
 */
#include "studio/content_store.h"

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <unistd.h>

#include "envelope/envelope.h"
#include "files/sha256.h"
#include "install/fastcdc.h"
#include "studio/test_keys.h"

namespace hd::studio {
namespace {

Error file_error(const std::string& what, const Path& path, int code) {
  return errno_error(code).context(what + " " + path.string());
}

}  // namespace

// Reads in 64 KiB pieces until fread returns 0, which means either the end or an error; ferror
// tells the two apart. An empty file gives an empty string.
Result<std::string> read_whole_file(const Path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return file_error("open", path, errno);
  std::string bytes;
  char buffer[1 << 16];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  bool failed = std::ferror(file) != 0;
  // Saved before fclose, which may change errno.
  int code = errno;
  std::fclose(file);
  if (failed) return file_error("read", path, code);
  return bytes;
}

namespace {

// Every regular file below `source` (links to files count as files), by relative path in
// byte order.
Result<std::vector<std::pair<std::string, Path>>> list_source_files(const Path& source) {
  std::error_code error;
  if (!std::filesystem::is_directory(source, error)) {
    return Error("the source " + source.string() + " is not a folder");
  }
  std::vector<std::pair<std::string, Path>> files;
  // With no options set, links to folders are not entered, and a folder that may not be read is an
  // error instead of being passed over.
  auto options = std::filesystem::directory_options::none;
  for (auto it = std::filesystem::recursive_directory_iterator(source, options, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    std::string relative = std::filesystem::relative(it->path(), source, error).generic_string();
    // One refused name fails the whole listing, and publish lists before it writes, so nothing has
    // been stored by then.
    if (!is_safe_manifest_path(relative)) {
      return Error("a file name the launcher refuses: " + relative);
    }
    files.emplace_back(std::move(relative), it->path());
  }
  if (error) return io_error(error.value(), error.message()).context("list " + source.string());
  std::sort(files.begin(), files.end());
  return files;
}

// Makes one complete frame with the parameters already set on the context, which stay in force for
// the next call. The buffer starts at zstd's worst-case size, so incompressible input fits too,
// and is then cut to the real length.
Result<std::string> compress(ZSTD_CCtx* context, std::string_view bytes) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  std::size_t size = ZSTD_compress2(context, out.data(), out.size(), bytes.data(), bytes.size());
  if (ZSTD_isError(size)) return Error(std::string("zstd: ") + ZSTD_getErrorName(size));
  out.resize(size);
  return out;
}

// Compresses and stores new chunks on a few worker threads while the caller goes on
// cutting; the queue is bounded so memory stays a few chunks per worker.
class ChunkWriter {
 public:
  ChunkWriter(const ContentStore& store, int level) : store_(store), level_(level) {
    // hardware_concurrency may return 0 when the count is unknown; the clamp makes that one
    // worker. With 4 hardware threads there are 4 workers and room for 8 waiting jobs.
    unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    // Started in the body and not in the initialiser list: work() uses the mutex, conditions and
    // queue, which are declared after workers_ and must exist first. capacity_ can be set
    // afterwards because only add() reads it.
    for (unsigned i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
    capacity_ = 2 * count;
  }
  ~ChunkWriter() { static_cast<void>(finish()); }

  // Blocks while the queue is full, which holds the cutter back to the speed of the workers. Call
  // it only before finish(): later no worker is left to take the job.
  void add(std::string key, std::string bytes) {
    std::unique_lock lock(mutex_);
    space_.wait(lock, [&] { return jobs_.size() < capacity_; });
    jobs_.push_back({std::move(key), std::move(bytes)});
    ready_.notify_one();
  }

  // Lets the workers empty the queue, waits for them and returns the first failure, if there was
  // one. A second call is harmless, since joined threads are skipped; the destructor relies on
  // this after an explicit call.
  Status finish() {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex so that a worker cannot test the condition, miss the change and then
      // sleep through the notification.
      closed_ = true;
      ready_.notify_all();
    }
    for (auto& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
    std::lock_guard lock(mutex_);
    if (failure_) return *failure_;
    return {};
  }

 private:
  struct Job {
    std::string key;
    std::string bytes;
  };

  // Each worker has its own zstd context, because a context cannot be shared by threads at the
  // same time. Compression and file writing run outside the lock, so only taking a job is
  // serialised.
  void work() {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level_);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    while (true) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
        // Checks the queue and not closed_, so jobs still waiting when finish() is called are
        // stored before the worker ends.
        if (jobs_.empty()) break;
        job = std::move(jobs_.front());
        jobs_.pop_front();
        space_.notify_one();
      }
      Status status;
      Result<std::string> frame = compress(context, job.bytes);
      if (!frame.ok()) {
        status = frame.error();
      } else {
        status = write_whole_file(store_.chunk_path(job.key), *frame);
      }
      // After a failure the worker goes on taking jobs; if it stopped, add() could wait forever
      // for space. Only the first error is kept.
      if (!status.ok()) {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::move(status).error();
      }
    }
    ZSTD_freeCCtx(context);
  }

  const ContentStore& store_;
  int level_;
  std::vector<std::thread> workers_;
  std::size_t capacity_ = 0;
  // Guards jobs_, closed_ and failure_. ready_ wakes workers for a job or the closing; space_
  // wakes add() when a job has been taken.
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable space_;
  std::deque<Job> jobs_;
  bool closed_ = false;
  std::optional<Error> failure_;
};

// Cuts one file into chunks, hands unknown chunks to the writer, and fills in the
// file's size, digest and chunk list.
Status chunk_file(const Path& path, ChunkWriter& writer, std::set<std::string>& known,
                  const ContentStore& store, ManifestFile& out, std::uint64_t& new_chunks) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return file_error("open", path, errno);
  fastcdc::Chunker chunker([file, &path](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
    std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    if (got == 0 && std::ferror(file)) return file_error("read", path, errno);
    return got;
  });
  // Runs over all chunks in order, so the file's digest comes from the same single read that cuts
  // it.
  Sha256 whole;
  Status status;
  while (true) {
    Result<std::optional<fastcdc::Chunk>> next = chunker.next();
    if (!next.ok()) {
      status = std::move(next).error();
      break;
    }
    if (!next->has_value()) break;
    const fastcdc::Chunk& chunk = **next;
    std::string_view bytes(reinterpret_cast<const char*>(chunk.bytes.data()), chunk.bytes.size());
    whole.update(bytes);
    std::string key = sha256_hex(bytes);
    out.size += bytes.size();
    // Recorded for every chunk, known or not: the list must rebuild the file in order, repeats
    // included.
    out.chunks.push_back({key, bytes.size()});
    // `known` spans the whole publish, so a chunk that occurs twice is queued once even though its
    // file may not be on disk yet. The exists check then skips chunks stored by earlier publishes.
    if (known.insert(key).second) {
      std::error_code ignored;
      if (!std::filesystem::exists(store.chunk_path(key), ignored)) {
        // The job gets its own copy, because a worker may reach it after the loop has moved on and
        // the view is gone.
        writer.add(std::move(key), std::string(bytes));
        ++new_chunks;
      }
    }
  }
  std::fclose(file);
  // Checked only after the file is closed, so the error path does not leak it.
  RETURN_IF_ERROR(status);
  out.sha256 = digest_hex(whole.finish());
  return {};
}

// A zstd frame that rebuilds `new_bytes` with `old_bytes` as raw reference prefix. The
// window covers the prefix and the file (up to the launcher's limit of 2^31 bytes), with
// long-distance matching so far-away matches in a large old file are found.
Result<std::string> make_patch(std::string_view old_bytes, std::string_view new_bytes, int level) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  int window_log = 10;
  // Finds the smallest window that holds both files. For 3 MiB old and 3 MiB new, 6291456 bytes
  // together, 2^22 = 4194304 is too small and 2^23 = 8388608 is enough, so the log is 23.
  while (window_log < 31 &&
         (std::uint64_t{1} << window_log) < old_bytes.size() + new_bytes.size()) {
    ++window_log;
  }
  // The prefix is referenced, not copied, and counts for the next frame only, so old_bytes must
  // stay alive until compress() returns.
  std::size_t codes[] = {
      ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level),
      ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1),
      ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log),
      ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1),
      ZSTD_CCtx_refPrefix(context, old_bytes.data(), old_bytes.size()),
  };
  for (std::size_t code : codes) {
    if (ZSTD_isError(code)) {
      ZSTD_freeCCtx(context);
      return Error(std::string("zstd: ") + ZSTD_getErrorName(code));
    }
  }
  Result<std::string> patch = compress(context, new_bytes);
  ZSTD_freeCCtx(context);
  return patch;
}

}  // namespace

bool valid_build_id(std::string_view build_id) {
  // The id becomes part of a file name: '/' is not in the allowed set, and refusing a leading '.'
  // rules out "." and "..". "1.0.1" passes, "../x" does not.
  if (build_id.empty() || build_id.size() > 64 || build_id.front() == '.') return false;
  return std::all_of(build_id.begin(), build_id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '+' || c == '-';
  });
}

Status write_whole_file(const Path& path, std::string_view bytes) {
  static std::atomic<std::uint64_t> counter{0};
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error)
    return io_error(error.value(), error.message())
        .context("create " + path.parent_path().string());
  Path temporary = path;
  // Process id and counter keep the names of parallel writers apart, both threads and processes.
  // The file lies in the target's own folder, so the rename stays within one file system.
  temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return file_error("create", temporary, errno);
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  int code = errno;
  // Buffered bytes may reach the disk only on closing, so a failed fclose counts as a failed
  // write. If fwrite had already failed, its error code is kept.
  if (std::fclose(file) != 0 && written) {
    written = false;
    code = errno;
  }
  if (!written) {
    std::filesystem::remove(temporary, error);
    return file_error("write", temporary, code);
  }
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return io_error(error.value(), error.message()).context("replace " + path.string());
  }
  return {};
}

// The first two characters pick the subfolder, which spreads the chunks out: key "ab12" gives
// chunks/ab/ab12.zst.
Path ContentStore::chunk_path(std::string_view key) const {
  return root_ / "chunks" / std::string(key.substr(0, 2)) / (std::string(key) + ".zst");
}

Path ContentStore::patch_path(std::string_view patch_key) const {
  return root_ / std::string(patch_key);
}

Path ContentStore::manifest_path(std::string_view game_id, std::string_view build_id) const {
  return root_ / "games" / std::string(game_id) / "manifests" / (std::string(build_id) + ".json");
}

// Takes game.format_prefix as it stands, so the defaults must be filled in beforehand. On failure,
// chunks and patches already stored remain, but this call writes no manifest naming them.
Result<PublishedBuild> ContentStore::publish(const GameSpec& game, const Path& source,
                                             std::string_view build_id,
                                             const PublishOptions& options) const {
  if (!valid_build_id(build_id)) return Error("not a usable build id: " + std::string(build_id));
  ASSIGN_OR_RETURN(auto files, list_source_files(source));

  // Loaded before anything is written, so an unknown or unreadable older build stops the publish
  // early.
  std::vector<PublishedBuild> older;
  for (const std::string& from : options.patch_from) {
    ASSIGN_OR_RETURN(PublishedBuild old,
                     std::move(load(game, from)).with_context("patch from " + from));
    older.push_back(std::move(old));
  }

  PublishedBuild out;
  Manifest& manifest = out.manifest;
  manifest.format = game.format_prefix + "-manifest";
  manifest.v = 1;
  manifest.build = std::string(build_id);
  manifest.commit = options.commit;
  manifest.flavour = options.flavour;
  manifest.created =
      options.created != 0 ? options.created : static_cast<std::int64_t>(std::time(nullptr));

  {
    ChunkWriter writer(*this, options.compression_level);
    std::set<std::string> known;
    for (const auto& [relative, path] : files) {
      ManifestFile file;
      file.path = relative;
      Status status = chunk_file(path, writer, known, *this, file, out.chunks_written);
      if (!status.ok()) {
        static_cast<void>(writer.finish());
        return std::move(status).error();
      }
      out.total_bytes += file.size;
      manifest.files.push_back(std::move(file));
    }
    // All chunks must be on disk, and any worker's error known, before the manifest can be signed.
    RETURN_IF_ERROR(writer.finish());
  }

  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    ManifestFile& file = manifest.files[i];
    // Read at most once per file, and only if some older build has different content at this path.
    // files[i] belongs to manifest.files[i] because the loop above filled them in the same order.
    std::optional<std::string> new_bytes;
    for (const PublishedBuild& old : older) {
      auto same = std::find_if(old.manifest.files.begin(), old.manifest.files.end(),
                               [&](const ManifestFile& f) { return f.path == file.path; });
      if (same == old.manifest.files.end() || same->sha256 == file.sha256) continue;
      if (!new_bytes) {
        ASSIGN_OR_RETURN(new_bytes, read_whole_file(files[i].second));
      }
      // The old side comes from the store's chunks, so the older build's source folder is no
      // longer needed.
      ASSIGN_OR_RETURN(std::string old_bytes, assemble(*same));
      ASSIGN_OR_RETURN(std::string patch,
                       make_patch(old_bytes, *new_bytes, options.compression_level));
      std::string digest = sha256_hex(patch);
      std::string key = "patches/" + digest + ".zst";
      RETURN_IF_ERROR(write_whole_file(patch_path(key), patch));
      file.patches.push_back({old.manifest.build, key, patch.size(), digest});
      ++out.patches_written;
    }
  }

  ASSIGN_OR_RETURN(std::string seed, release_seed(game));
  ASSIGN_OR_RETURN(Envelope envelope,
                   seal_envelope(game.format_prefix + "-signed-manifest", "release",
                                 write_json_text(manifest, JsonStyle::Compact), seed));
  out.document = write_envelope_json(envelope);
  out.sha256 = sha256_hex(out.document);
  // Written last, so a reader who finds the manifest also finds the chunks and patches it names.
  RETURN_IF_ERROR(write_whole_file(manifest_path(game.id, build_id), out.document));
  return out;
}

// Opens the envelope with the public key derived from the game's seed before the payload is
// parsed. chunks_written and patches_written stay 0, as they describe a publish; total_bytes is
// summed again from the manifest.
Result<PublishedBuild> ContentStore::load(const GameSpec& game, std::string_view build_id) const {
  if (!valid_build_id(build_id)) return Error("not a usable build id: " + std::string(build_id));
  PublishedBuild out;
  ASSIGN_OR_RETURN(out.document, read_whole_file(manifest_path(game.id, build_id)));
  ASSIGN_OR_RETURN(Envelope envelope, read_envelope_json(out.document));
  ASSIGN_OR_RETURN(std::string seed, release_seed(game));
  ASSIGN_OR_RETURN(std::string key, public_key_text(seed));
  ASSIGN_OR_RETURN(std::string payload,
                   open_envelope(envelope, game.format_prefix + "-signed-manifest", key));
  ASSIGN_OR_RETURN(out.manifest,
                   std::move(read_json_text<Manifest>(payload)).with_context("payload JSON"));
  RETURN_IF_ERROR(check_manifest(out.manifest, game.format_prefix));
  out.sha256 = sha256_hex(out.document);
  for (const ManifestFile& file : out.manifest.files) out.total_bytes += file.size;
  return out;
}

Result<std::string> ContentStore::assemble(const ManifestFile& file) const {
  std::string bytes;
  bytes.reserve(file.size);
  for (const ChunkRef& chunk : file.chunks) {
    ASSIGN_OR_RETURN(std::string frame, read_whole_file(chunk_path(chunk.key)));
    std::size_t offset = bytes.size();
    // Grows the result by the chunk's listed size and decompresses straight into the new part:
    // chunks of 5 and 3 bytes land at offsets 0 and 5.
    bytes.resize(offset + chunk.size);
    std::size_t got =
        ZSTD_decompress(bytes.data() + offset, chunk.size, frame.data(), frame.size());
    // A frame too large for the space is a zstd error and a shorter one fails the size comparison;
    // the hash then catches wrong bytes of the right length.
    if (ZSTD_isError(got) || got != chunk.size ||
        sha256_hex(std::string_view(bytes).substr(offset, chunk.size)) != chunk.key) {
      return Error("the stored chunk " + chunk.key + " of " + file.path + " is damaged");
    }
  }
  return bytes;
}

}  // namespace hd::studio
