// Where an install fetches its patches and chunks from: object paths relative to the
// content base, answered with the object's bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "errors/result.h"
#include "util/buffer_pool.h"

namespace hd {

// Several fetches in flight at once, all driven by the one thread that calls `poll`.
class FetchSession {
 public:
  static constexpr std::uint64_t kMaxObjectBytes = 4ull << 30;
  using FetchId = std::uint64_t;
  struct Completed {
    FetchId id;
    Result<std::string> bytes;
  };

  virtual ~FetchSession() = default;
  // Starts fetching `path`; the result comes out of a later `poll`. A body longer than
  // `max_bytes` fails the fetch at once, without another attempt, so memory stays bounded
  // whatever the server sends. `expected_bytes`, when known, sizes the body's buffer.
  virtual FetchId start(const std::string& path, std::uint64_t max_bytes = kMaxObjectBytes,
                        std::uint64_t expected_bytes = 0) = 0;
  // Moves every fetch on (retry waits and token renewals included), waiting up to
  // `max_wait` when nothing has finished yet, and returns the fetches that ended.
  virtual std::vector<Completed> poll(std::chrono::milliseconds max_wait) = 0;
  // Ends a wait inside `poll` early; safe from any thread.
  virtual void wakeup() = 0;
  // Fetches started and not yet returned by `poll`.
  virtual std::size_t pending() const = 0;
  // Holds every fetch where it stands (true), or lets them go on (false): a held fetch
  // takes in nothing more and does not end, and one started while held waits to be sent.
  // What a fetch had taken in stays with it, so nothing is fetched twice. Called on the
  // thread that calls `poll`; by the time it returns, every fetch that ended before the
  // hold is waiting for `poll`. A session whose fetches end at once has nothing to hold.
  virtual void set_paused(bool paused) { static_cast<void>(paused); }
};

class DownloadSource {
 public:
  virtual ~DownloadSource() = default;
  // The bodies of its fetches are taken from `body_buffers` when that is set.
  virtual std::unique_ptr<FetchSession> open_session(std::shared_ptr<BufferPool> body_buffers) = 0;
  // One object, waiting for it.
  Result<std::string> fetch(const std::string& path,
                            std::uint64_t max_bytes = FetchSession::kMaxObjectBytes);
};

// The plain bytes of chunk `key` from its compressed object: decoded (several frames
// join), then checked against `size` and `key`. Decoding stops as soon as the output
// passes `size`. Any failure is `Corrupt` "a downloaded part". The output goes into
// `buffer`'s memory when it has room (what it holds is overwritten).
Result<std::string> decode_chunk(std::string_view compressed, const std::string& key,
                                 std::uint64_t size, std::string buffer = {});

// "chunks/{first two characters}/{key}.zst". `key` must be a digest text.
std::string chunk_object_path(const std::string& key);
// The largest compressed object accepted for a chunk of `size` plain bytes.
std::uint64_t chunk_object_limit(std::uint64_t size);
// What a download keeps of the memory of chunks it is done with, to take again for the
// next ones: enough for the chunks in flight at once.
inline constexpr std::size_t kKeptChunkBufferBytes = 16u << 20;
// The buffer to receive a chunk's object in: room for `size` bytes that did not compress.
std::uint64_t chunk_object_room(std::uint64_t size);

// Fetches, decodes and checks one chunk, waiting for it. A key that is not a digest text
// can never check out, and is refused as `Corrupt` before it becomes a path.
Result<std::string> fetch_chunk(DownloadSource& source, const std::string& key, std::uint64_t size);

}  // namespace hd
