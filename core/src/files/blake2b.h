// BLAKE2b-512 (unkeyed, 64-byte output) through OpenSSL, for prehashed minisign signatures.
#pragma once

#include <string>
#include <string_view>

namespace hd {

// Incremental BLAKE2b-512. Not copyable; one per stream.
class Blake2b512 {
 public:
  Blake2b512();
  ~Blake2b512();
  Blake2b512(const Blake2b512&) = delete;
  Blake2b512& operator=(const Blake2b512&) = delete;

  void update(std::string_view bytes);
  // The 64-byte digest; ends the stream and starts a new one.
  std::string finish();

 private:
  void* context_;  // EVP_MD_CTX
};

std::string blake2b512(std::string_view bytes);

}  // namespace hd
