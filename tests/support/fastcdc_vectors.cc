/*
 * Loads the chunker's expected results and expands short segment descriptions into the input bytes
 * they stand for. A test picks a case by name, builds its input with generate_segments, and can
 * hash or store the bytes with the other helpers. Unusable vectors abort the whole program instead
 * of returning an error, while a failed file write is reported as a test failure.
 */
#include "support/fastcdc_vectors.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "encoding/hex.h"

namespace hd::test {
namespace {

// Only the counter carries over between calls; the mixing works on a copy. The arithmetic relies
// on unsigned 64-bit wraparound, and changing a constant or shift changes every generated input.
std::uint64_t splitmix64(std::uint64_t& state) {
  state += 0x9E3779B97F4A7C15;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
  return z ^ (z >> 31);
}

void append_splitmix64(Bytes& out, std::uint64_t seed, std::size_t length) {
  std::uint64_t state = seed;
  const std::size_t start = out.size();
  out.resize(start + length);
  for (std::size_t i = 0; i < length; i += 8) {
    const std::uint64_t word = splitmix64(state);
    // The last word may be cut short: length 10 takes all 8 bytes of the first word and the low 2
    // of the second.
    for (std::size_t b = 0; b < 8 && i + b < length; ++b) {
      out[start + i + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
  }
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fastcdc vectors: %s\n", what.c_str());
  std::abort();
}

}  // namespace

const nlohmann::json& fastcdc_vectors() {
  // Parsed once, on first use, and kept until the program ends, so references into it, such as
  // those fastcdc_case returns, stay valid.
  static const nlohmann::json parsed = [] {
    const std::string path = std::string(HEARTHDOCK_TEST_DATA_DIR) + "/fastcdc/vectors.json";
    std::ifstream in(path);
    if (!in) fail("cannot read " + path);
    // With exceptions off, bad JSON comes back as a discarded value, which has to be tested for.
    nlohmann::json json = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) fail(path + " is not JSON");
    return json;
  }();
  return parsed;
}

const nlohmann::json& fastcdc_case(const std::string& name) {
  for (const auto& c : fastcdc_vectors()["cases"]) {
    if (c["name"] == name) return c;
  }
  fail("no case " + name);
}

Bytes splitmix64_bytes(std::uint64_t seed, std::size_t length) {
  Bytes out;
  append_splitmix64(out, seed, length);
  return out;
}

Bytes generate_segments(const nlohmann::json& segments) {
  Bytes out;
  for (const auto& segment : segments) {
    if (segment.contains("random")) {
      const auto& s = segment["random"];
      // Each random segment starts a new stream from its own seed, whatever precedes it in the
      // output.
      append_splitmix64(out, s["seed"].get<std::uint64_t>(), s["length"].get<std::size_t>());
    } else if (segment.contains("fill")) {
      const auto& s = segment["fill"];
      out.insert(out.end(), s["length"].get<std::size_t>(), s["byte"].get<std::uint8_t>());
    } else if (segment.contains("repeat")) {
      const auto& s = segment["repeat"];
      // The block is generated once and appended whole each time, so block 4 and count 3 give 12
      // bytes with a period of 4.
      const Bytes block =
          splitmix64_bytes(s["seed"].get<std::uint64_t>(), s["block"].get<std::size_t>());
      for (std::size_t k = 0; k < s["count"].get<std::size_t>(); ++k) {
        out.insert(out.end(), block.begin(), block.end());
      }
    } else {
      fail("unknown segment " + segment.dump());
    }
  }
  return out;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha256(), nullptr) != 1) {
    fail("SHA-256 failed");
  }
  // The buffer has room for the largest digest; only the bytes written, 32 for SHA-256, are
  // encoded.
  return hex_text(std::string_view(reinterpret_cast<const char*>(digest), digest_size));
}

std::filesystem::path write_bytes(const std::filesystem::path& folder, const std::string& name,
                                  const Bytes& bytes) {
  std::filesystem::path path = folder / name;
  // Binary mode keeps newline bytes from being translated on Windows.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(out.good());
  return path;
}

}  // namespace hd::test
