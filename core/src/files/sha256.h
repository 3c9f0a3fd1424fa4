// SHA-256 through OpenSSL, and the digest text form used everywhere in the core.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace hd {

using Digest = std::array<std::uint8_t, 32>;

// Incremental SHA-256. Not copyable; one per stream.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  void update(const void* data, std::size_t size);
  // Ends the stream; the object may be reused after `reset`.
  Digest finish();
  void reset();

 private:
  void* context_;  // EVP_MD_CTX
};

// 64 lowercase hexadecimal characters, high half of each byte first.
std::string digest_hex(const Digest& digest);
// `digest_hex` of the SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);
// True for exactly 64 characters of 0-9 and a-f.
bool is_digest_text(std::string_view text);

}  // namespace hd
