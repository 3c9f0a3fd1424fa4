// Content-defined chunking: FastCDC, 2020 variant (gear hash, normalised chunking at
// level 1, two bytes per step), at the fixed sizes of the content pipeline.
//
// Boundaries depend only on the bytes around them, so an insertion early in a file moves
// the later boundaries along with their content instead of changing every chunk. The
// sizes, masks and gear table must stay exactly as they are: the chunk lists of every
// published build were cut with them, and with any other value no chunk is found again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "errors/result.h"

namespace hd::fastcdc {

inline constexpr std::size_t kMinSize = 262'144;
inline constexpr std::size_t kAvgSize = 1'048'576;
inline constexpr std::size_t kMaxSize = 4'194'304;

// Tested before the average point (harder to match) and after it (easier); the byte at an
// even step offset is tested with the mask shifted left by one.
inline constexpr std::uint64_t kMaskSmall = 0x0000d91767537000;
inline constexpr std::uint64_t kMaskLarge = 0x0000d91707537000;

// gear[b] is the first 8 bytes, big-endian, of MD5 over 64 copies of the byte b.
const std::array<std::uint64_t, 256>& gear_table();

struct Cut {
  std::size_t length = 0;
  // The rolling hash when the cut was made; 0 when no byte was hashed.
  std::uint64_t gear_hash = 0;
};

// The chunk that starts at data[0]. `size` must be either everything that is left of the
// input or at least kMaxSize bytes of it: a shorter view would end the chunk where the
// view stops rather than where the content says. A size of 0 gives a length of 0.
Cut cut_point(const std::uint8_t* data, std::size_t size);

struct Chunk {
  std::uint64_t offset = 0;
  std::span<const std::uint8_t> bytes;
  std::uint64_t gear_hash = 0;
};

// Reads up to buffer.size() bytes into the front of `buffer` and returns how many; 0 means
// the end of the input. A short count is fine: the chunker asks again.
using ByteSource = std::function<Result<std::size_t>(std::span<std::uint8_t> buffer)>;

// Cuts a byte stream into the chunks `cut_point` gives over the whole input, holding two
// windows of kMaxSize bytes (allocated at the first call). The window is filled to kMaxSize bytes
// (or to the end of the input) before every cut; cutting several chunks from one filling would move
// the boundaries.
//
// Not thread-safe; one chunker per stream.
class Chunker {
 public:
  explicit Chunker(ByteSource source);
  ~Chunker();
  Chunker(const Chunker&) = delete;
  Chunker& operator=(const Chunker&) = delete;

  // The next chunk, or nullopt after the last one. The chunk's bytes are a view into the
  // chunker's window, valid until the next call.
  //
  // A failing source gives an error whose message is "chunker error: " followed by the
  // diagnostic form of the source's error, keeping its IoError kind; the chunker then
  // returns that same error on every later call.
  Result<std::optional<Chunk>> next();

 private:
  Status fill_window();

  ByteSource source_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t begin_ = 0;  // unread window: buffer_[begin_, end_)
  std::size_t end_ = 0;
  std::uint64_t offset_ = 0;
  bool at_end_ = false;
  std::optional<Error> failure_;
};

}  // namespace hd::fastcdc
