// The test key pairs of tools/studio/test-keys.json ("catalogue-production",
// "catalogue-staging", "release"), for signing envelopes at test time.
#pragma once

#include <string>
#include <string_view>

#include "envelope/envelope.h"

namespace hd::testing {

struct TestKey {
  std::string seed;         // the 32-byte signing seed
  std::string public_text;  // standard Base64 of the public key
};

// Aborts the test program when the name or the file is unknown.
const TestKey& test_key(std::string_view name);

// `payload` sealed with the named key; aborts on failure.
Envelope sealed(std::string_view format, std::string_view payload, std::string_view key_name,
                std::string_view kid = "test-1");

}  // namespace hd::testing
