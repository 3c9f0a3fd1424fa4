// The chunker's test vectors (tests/data/fastcdc/vectors.json) and the generator that
// rebuilds each case's input from its segments, so no large file is stored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

namespace hd::test {

using Bytes = std::vector<std::uint8_t>;

// The parsed vectors file; aborts the test program when it cannot be read.
const nlohmann::json& fastcdc_vectors();

// The case of that name from fastcdc_vectors()["cases"]; aborts when there is none.
const nlohmann::json& fastcdc_case(const std::string& name);

// The concatenation of a case's segments: {"random": {seed, length}} (a splitmix64
// stream), {"fill": {byte, length}}, {"repeat": {seed, block, count}}.
Bytes generate_segments(const nlohmann::json& segments);

// The first `length` bytes of the splitmix64 stream from state `seed`, each output
// written little-endian.
Bytes splitmix64_bytes(std::uint64_t seed, std::size_t length);

std::string sha256_hex(std::span<const std::uint8_t> bytes);

// Writes `bytes` as the file `folder`/`name` and gives its path; a failed write fails the
// test.
std::filesystem::path write_bytes(const std::filesystem::path& folder, const std::string& name,
                                  const Bytes& bytes);

}  // namespace hd::test
