// Repeatable incompressible test content.
#pragma once

#include <cstdint>
#include <string>

#include "support/fastcdc_vectors.h"

namespace hd::testing {

// The first `size` bytes of the splitmix64 stream from `seed`.
inline std::string random_bytes(std::size_t size, std::uint64_t seed) {
  test::Bytes bytes = test::splitmix64_bytes(seed, size);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace hd::testing
