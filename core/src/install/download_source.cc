#include "install/download_source.h"

#include <zstd.h>

#include <algorithm>

#include "files/sha256.h"

namespace hd {

Result<std::string> DownloadSource::fetch(const std::string& path, std::uint64_t max_bytes) {
  std::unique_ptr<FetchSession> session = open_session(nullptr);
  session->start(path, max_bytes);
  while (true) {
    std::vector<FetchSession::Completed> done = session->poll(std::chrono::milliseconds(1000));
    if (!done.empty()) return std::move(done.front().bytes);
  }
}

std::string chunk_object_path(const std::string& key) {
  return "chunks/" + key.substr(0, 2) + "/" + key + ".zst";
}

std::uint64_t chunk_object_room(std::uint64_t size) {
  return ZSTD_compressBound(static_cast<size_t>(std::min<std::uint64_t>(size, 1ull << 40)));
}

std::uint64_t chunk_object_limit(std::uint64_t size) {
  // Room for a frame per few bytes of overhead and for skippable frames around it.
  return chunk_object_room(size) + (16u << 20);
}

Result<std::string> decode_chunk(std::string_view compressed, const std::string& key,
                                 std::uint64_t size, std::string buffer) {
  auto corrupt_part = [] { return corrupt("a downloaded part"); };
  // Small chunks share one decoder a thread, made once and reset for each: making one
  // costs more than decoding a small chunk. A large chunk gets a decoder of its own, so
  // that no thread keeps a large chunk's window once it is decoded.
  using Decoder = std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)>;
  constexpr std::uint64_t kSharedDecoderUpTo = 256u << 10;
  thread_local Decoder shared(nullptr, ZSTD_freeDCtx);
  Decoder own(nullptr, ZSTD_freeDCtx);
  Decoder& context = size <= kSharedDecoderUpTo ? shared : own;
  if (!context) context.reset(ZSTD_createDCtx());
  if (!context) return Error("out of memory");
  if (ZSTD_isError(ZSTD_DCtx_reset(context.get(), ZSTD_reset_session_only))) return corrupt_part();

  // Output goes into `room` bytes of `plain`, grown as output arrives, so that a declared
  // size never allocates more than is decoded; one byte past `size` is enough to know the
  // chunk is wrong. A reused buffer is only ever grown, so its memory is not written twice.
  std::string plain = std::move(buffer);
  std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(size, 16u << 20)) + 1;
  auto make_room = [&plain, &room]() -> Status {
    try {
      if (plain.size() < room) plain.resize(room);
    } catch (const std::exception&) {
      return Error("out of memory");
    }
    return {};
  };
  RETURN_IF_ERROR(make_room());
  std::size_t produced = 0;
  const std::size_t in_step = ZSTD_DStreamInSize();
  ZSTD_inBuffer input{compressed.data(), 0, 0};
  size_t hint = 1;
  bool output_full = false;
  while (input.pos < compressed.size() || (output_full && hint != 0)) {
    input.size = std::min(compressed.size(), input.pos + in_step);
    if (produced == room) {
      if (room > size) return corrupt_part();
      room = static_cast<std::size_t>(std::min<std::uint64_t>(size + 1, room * 2));
      RETURN_IF_ERROR(make_room());
    }
    ZSTD_outBuffer output{plain.data() + produced, room - produced, 0};
    hint = ZSTD_decompressStream(context.get(), &output, &input);
    if (ZSTD_isError(hint)) return corrupt_part();
    produced += output.pos;
    if (produced > size) return corrupt_part();
    output_full = output.pos == output.size;
  }
  if (hint != 0 || produced != size) return corrupt_part();
  plain.resize(produced);
  if (sha256_hex(plain) != key) return corrupt_part();
  return plain;
}

Result<std::string> fetch_chunk(DownloadSource& source, const std::string& key,
                                std::uint64_t size) {
  if (!is_digest_text(key)) return corrupt("a downloaded part");
  ASSIGN_OR_RETURN(std::string compressed,
                   source.fetch(chunk_object_path(key), chunk_object_limit(size)));
  return decode_chunk(compressed, key, size);
}

}  // namespace hd
