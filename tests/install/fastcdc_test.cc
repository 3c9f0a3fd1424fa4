/*
 * Checks the chunker against stored vectors, then checks what holds for other input. cut_point
 * finds one cut at the front of a buffer, and the caller moves forward by its length; Chunker does
 * the same over a ByteSource and returns an empty optional at the end. Both ways are reduced to
 * lists of ChunkRecord, so one expected list serves for memory, file and short reads. The
 * remaining tests cover read errors, which must be reported and then repeated, and edits, which
 * must leave distant boundaries in place.
 */
#include "install/fastcdc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/fastcdc_vectors.h"
#include "support/temp_dir.h"

namespace hd::fastcdc {
namespace {

using test::Bytes;
using test::sha256_hex;

// Sixteen digits and the closing null. The zero padding matters because the result is compared as
// text: 0x1f becomes "000000000000001f".
std::string hex64(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

const nlohmann::json& vectors() { return test::fastcdc_vectors(); }

// Keeps a digest instead of the bytes, so a record stays valid after the chunker has moved on and
// its views are gone.
struct ChunkRecord {
  std::uint64_t offset;
  std::size_t length;
  std::string sha256;
  std::string gear_hash;
  bool operator==(const ChunkRecord&) const = default;
};

// GoogleTest prints a record through this when two lists differ.
std::ostream& operator<<(std::ostream& out, const ChunkRecord& c) {
  return out << "{" << c.offset << ", " << c.length << ", " << c.sha256 << ", " << c.gear_hash
             << "}";
}

ChunkRecord record(std::uint64_t offset, std::span<const std::uint8_t> bytes,
                   std::uint64_t gear_hash) {
  return {offset, bytes.size(), sha256_hex(bytes), hex64(gear_hash)};
}

std::vector<ChunkRecord> expected_chunks(const nlohmann::json& c) {
  std::vector<ChunkRecord> out;
  for (const auto& chunk : c["chunks"]) {
    out.push_back({chunk["offset"].get<std::uint64_t>(), chunk["length"].get<std::size_t>(),
                   chunk["sha256"].get<std::string>(), chunk["gear_hash"].get<std::string>()});
  }
  return out;
}

std::vector<ChunkRecord> chunk_in_memory(const Bytes& input) {
  std::vector<ChunkRecord> out;
  std::size_t offset = 0;
  while (offset < input.size()) {
    // Gets all the remaining input, not a window of it, and sees it as starting at zero; the
    // absolute offset is kept by this loop.
    const Cut cut = cut_point(input.data() + offset, input.size() - offset);
    EXPECT_GT(cut.length, 0u);
    // The EXPECT above does not stop the loop, and a length of zero would repeat the same offset
    // for ever.
    if (cut.length == 0) break;
    out.push_back(record(offset, {input.data() + offset, cut.length}, cut.gear_hash));
    offset += cut.length;
  }
  return out;
}

std::vector<ChunkRecord> chunk_stream(ByteSource source) {
  std::vector<ChunkRecord> out;
  Chunker chunker(std::move(source));
  while (true) {
    Result<std::optional<Chunk>> chunk = chunker.next();
    // A failure is recorded and the chunks so far are returned, so the caller's comparison still
    // runs.
    if (!chunk.ok()) {
      ADD_FAILURE() << chunk.error().chain();
      break;
    }
    if (!chunk->has_value()) break;
    out.push_back(record((*chunk)->offset, (*chunk)->bytes, (*chunk)->gear_hash));
  }
  return out;
}

// Reads the file in pieces of at most `piece` bytes, as a reader with a small buffer does.
ByteSource file_source(int fd, std::size_t piece) {
  // The descriptor is borrowed: the caller opens it, keeps it open while the source is in use and
  // closes it.
  return [fd, piece](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
    ssize_t got;
    // A read interrupted by a signal has delivered nothing and is simply repeated. A result of 0
    // is the end of the file and is passed on as such.
    do {
      got = ::read(fd, buffer.data(), std::min(buffer.size(), piece));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return errno_error();
    return static_cast<std::size_t>(got);
  };
}

// Serves `data` in pieces of random size, down to a single byte.
ByteSource uneven_source(const Bytes& data, std::uint64_t seed) {
  // `data` is held by reference and must outlive the source, while the generator and the position
  // belong to the lambda. The same seed gives the same pieces.
  return [&data, rng = std::mt19937_64(seed),
          pos = std::size_t{0}](std::span<std::uint8_t> buffer) mutable -> Result<std::size_t> {
    // The random part is 1 to 100,000, so for a buffer with room the result is zero only when the
    // data is used up. With 30 bytes left and a draw of 500, this call gives 30 and the next gives
    // 0.
    std::size_t n =
        std::min({buffer.size(), data.size() - pos, static_cast<std::size_t>(1 + rng() % 100'000)});
    std::copy_n(data.begin() + pos, n, buffer.begin());
    pos += n;
    return n;
  };
}

class FastCdcTest : public ::testing::Test {
 protected:
  std::filesystem::path WriteFile(const std::string& name, const Bytes& bytes) {
    return test::write_bytes(folder_, name, bytes);
  }

  // Must stay above folder_, whose initializer calls it: members are initialized in the order they
  // are declared.
  testing::TempDir temp_;
  std::filesystem::path folder_ = temp_.path();
};

TEST_F(FastCdcTest, GearTableIsTheMd5Table) {
  const auto& gear = gear_table();
  const auto& expected = vectors()["gear"];
  EXPECT_EQ(hex64(gear[0]), expected["entry0"]);
  EXPECT_EQ(hex64(gear[1]), expected["entry1"]);
  EXPECT_EQ(hex64(gear[255]), expected["entry255"]);

  Bytes big_endian;
  for (std::uint64_t entry : gear) {
    // Writes the highest byte first, so 0x0102030405060708 becomes 01, 02 and so on to 08,
    // whatever the byte order of the machine. The counter is signed because it ends the loop by
    // going below zero.
    for (int shift = 56; shift >= 0; shift -= 8) {
      big_endian.push_back(static_cast<std::uint8_t>(entry >> shift));
    }
  }
  EXPECT_EQ(sha256_hex(big_endian), expected["sha256_of_256_big_endian_entries"]);
}

TEST_F(FastCdcTest, MasksAndSizesMatchTheVectors) {
  const auto& params = vectors()["params"];
  EXPECT_EQ(params["min"], kMinSize);
  EXPECT_EQ(params["avg"], kAvgSize);
  EXPECT_EQ(params["max"], kMaxSize);
  EXPECT_EQ(hex64(kMaskSmall), params["mask_s"]);
  EXPECT_EQ(hex64(kMaskLarge), params["mask_l"]);
  EXPECT_EQ(hex64(kMaskSmall << 1), params["mask_s_ls"]);
  EXPECT_EQ(hex64(kMaskLarge << 1), params["mask_l_ls"]);

  // Pins the generator that other tests here take their input from: seed 0 first gives
  // 0xe220a8397b1dcdaf, stored lowest byte first.
  EXPECT_EQ(test::splitmix64_bytes(0, 8), (Bytes{0xaf, 0xcd, 0x1d, 0x7b, 0x39, 0xa8, 0x20, 0xe2}));
}

// Every case is chunked three ways: over the whole buffer, streamed from a real file in
// 8,192-byte reads, and streamed from a source giving uneven short reads.
TEST_F(FastCdcTest, ChunksMatchTheVectors) {
  // With an empty list the loop below would check nothing and pass.
  ASSERT_GE(vectors()["cases"].size(), 1u);
  for (const auto& c : vectors()["cases"]) {
    const std::string name = c["name"];
    SCOPED_TRACE(name);
    const Bytes input = test::generate_segments(c["segments"]);
    // Size and digest are checked before any chunking, so wrong input is not mistaken for a wrong
    // cut.
    ASSERT_EQ(input.size(), c["size"].get<std::size_t>());
    ASSERT_EQ(sha256_hex(input), c["sha256"]);
    const std::vector<ChunkRecord> expected = expected_chunks(c);

    EXPECT_EQ(chunk_in_memory(input), expected) << "in memory";

    // The case's name becomes a file name, so a new vector needs a name that can be one.
    const std::filesystem::path path = WriteFile(name, input);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(chunk_stream(file_source(fd, 8192)), expected) << "streamed from a file";
    ::close(fd);

    EXPECT_EQ(chunk_stream(uneven_source(input, input.size())), expected) << "short reads";
  }
}

TEST_F(FastCdcTest, ChunkBytesAreViewsOfTheInputInOrder) {
  const Bytes input = test::splitmix64_bytes(99, 9 * kAvgSize + 12'345);
  Chunker chunker(uneven_source(input, 5));
  std::uint64_t offset = 0;
  while (true) {
    Result<std::optional<Chunk>> chunk = chunker.next();
    ASSERT_TRUE(chunk.ok()) << chunk.error().chain();
    if (!chunk->has_value()) break;
    const Chunk& c = **chunk;
    ASSERT_EQ(c.offset, offset);
    // Only the upper limit is checked, since the last chunk may be shorter than the minimum.
    ASSERT_LE(c.bytes.size(), kMaxSize);
    // The bytes are a view, so they are compared before the chunker is asked again.
    ASSERT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), input.begin() + offset));
    offset += c.bytes.size();
  }
  EXPECT_EQ(offset, input.size());
  // Asking again after the end stays at the end.
  Result<std::optional<Chunk>> after = chunker.next();
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after->has_value());
}

TEST_F(FastCdcTest, ReadFailureIsAChunkerErrorCarryingTheSystemError) {
  int calls = 0;
  Chunker chunker([&calls](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
    // Three reads give up to 1,000,000 bytes each and the fourth fails. The first next() must
    // already report that: no chunk is handed out from the bytes read before the failure.
    if (++calls > 3) return errno_error(EIO);
    const std::size_t n = std::min<std::size_t>(buffer.size(), 1'000'000);
    std::fill_n(buffer.begin(), n, static_cast<std::uint8_t>(calls));
    return n;
  });
  Result<std::optional<Chunk>> first = chunker.next();
  ASSERT_FALSE(first.ok());
  const Error& error = first.error();
  EXPECT_EQ(error.message(), "chunker error: " + errno_error(EIO).diagnostic());
  // An ASSERT, because the next line follows the pointer that find() returns.
  ASSERT_TRUE(error.is<IoError>());
  EXPECT_EQ(error.find<IoError>()->code, EIO);

  // The source is not asked again; the same failure is repeated.
  Result<std::optional<Chunk>> again = chunker.next();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), error.message());
  // Still the four calls of the first next(); the second one made none.
  EXPECT_EQ(calls, 4);
}

TEST_F(FastCdcTest, ReadingAFolderFailsAsAChunkerError) {
  // Linux lets a folder be opened for reading, so the failure comes only from read(), as EISDIR.
  const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Chunker chunker(file_source(fd, 8192));
  Result<std::optional<Chunk>> chunk = chunker.next();
  ::close(fd);
  ASSERT_FALSE(chunk.ok());
  EXPECT_EQ(chunk.error().message().rfind("chunker error: ", 0), 0u) << chunk.error().message();
  ASSERT_TRUE(chunk.error().is<IoError>());
  EXPECT_EQ(chunk.error().find<IoError>()->code, EISDIR);
}

// Lists where chunks end, so lengths of 5 and 7 would give 5 and 12. The last entry is the size of
// the input, and empty input gives an empty list.
std::vector<std::uint64_t> boundaries(const Bytes& input) {
  std::vector<std::uint64_t> out;
  for (std::size_t offset = 0; offset < input.size();) {
    offset += cut_point(input.data() + offset, input.size() - offset).length;
    out.push_back(offset);
  }
  return out;
}

// An edit inside a file changes the chunks around it only: boundaries before it stay,
// and from the first boundary after it the rest is the same chunks, shifted by the
// change in length.
TEST_F(FastCdcTest, EditUpstreamLeavesLaterBoundariesInPlace) {
  const Bytes original = test::splitmix64_bytes(2024, 48 * kAvgSize + 777);
  const std::vector<std::uint64_t> before = boundaries(original);
  // Makes sure there are enough boundaries for chunks to remain after the furthest edit, at 30
  // average sizes.
  ASSERT_GT(before.size(), 30u);

  struct Edit {
    const char* name;
    std::size_t at;
    std::size_t removed;
    std::size_t inserted;
  };
  const Edit edits[] = {
      {"one byte inserted", 5 * kAvgSize + 3, 0, 1}, {"odd run inserted", 11 * kAvgSize + 1, 0, 7},
      {"block inserted", 2 * kAvgSize, 0, 300'001},  {"bytes removed", 20 * kAvgSize + 5, 4'099, 0},
      {"bytes replaced", 30 * kAvgSize, 10, 1'000},  {"at the very start", 0, 0, 64},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.name);
    // Builds the bytes before `at`, then the insertion, then the original from `at + removed`
    // onwards.
    Bytes changed(original.begin(), original.begin() + edit.at);
    const Bytes insertion = test::splitmix64_bytes(edit.at + 1, edit.inserted);
    changed.insert(changed.end(), insertion.begin(), insertion.end());
    changed.insert(changed.end(), original.begin() + edit.at + edit.removed, original.end());
    // Signed, because an edit may shorten the input: "bytes replaced" gives 1,000 - 10 = 990,
    // "bytes removed" gives -4,099.
    const std::int64_t shift =
        static_cast<std::int64_t>(edit.inserted) - static_cast<std::int64_t>(edit.removed);
    const std::vector<std::uint64_t> after = boundaries(changed);

    // A cut is decided by the bytes up to and including the one that starts the next chunk.
    std::size_t kept = 0;
    while (kept < before.size() && before[kept] < edit.at) ++kept;
    // Guards the comparison below, which reads `kept` entries of `after` without checking its
    // length.
    ASSERT_GE(after.size(), kept);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + kept, after.begin()));

    std::vector<std::uint64_t> shifted_tail;
    for (std::size_t i = kept; i < before.size(); ++i) {
      shifted_tail.push_back(
          static_cast<std::uint64_t>(static_cast<std::int64_t>(before[i]) + shift));
    }
    // Find where the two lists meet again after the edit, and expect it within a few chunks.
    std::size_t meet_before = 0;
    std::size_t meet_after = kept;
    while (meet_before < shifted_tail.size() && meet_after < after.size() &&
           shifted_tail[meet_before] != after[meet_after]) {
      // Both lists ascend, so the smaller entry can have no partner further on and is passed over.
      // With 10, 25, 40 against 12, 25, 40, first 10 and then 12 is skipped, and the lists meet at
      // 25.
      if (shifted_tail[meet_before] < after[meet_after]) {
        ++meet_before;
      } else {
        ++meet_after;
      }
    }
    ASSERT_LT(meet_before, shifted_tail.size()) << "never met again";
    // Up to three boundaries may be lost on the old side and three new ones may appear on the
    // other.
    EXPECT_LE(meet_before, 3u);
    EXPECT_LE(meet_after - kept, 3u);
    // Both ends are given, so the tails must also have the same length: one boundary too many or
    // too few at the end fails.
    EXPECT_TRUE(std::equal(shifted_tail.begin() + meet_before, shifted_tail.end(),
                           after.begin() + meet_after, after.end()));
  }
}

}  // namespace
}  // namespace hd::fastcdc
