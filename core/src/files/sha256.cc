/*
 * Computes SHA-256 through an OpenSSL context owned by the object, and converts digests to text.
 * Each `finish` resets the context, which lets `sha256_hex` keep one object per thread across
 * calls. `is_digest_text` accepts the same lowercase form that `digest_hex` produces.
 */
#include "files/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "encoding/hex.h"

namespace hd {

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr) std::abort();
  reset();
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha256::reset() {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr);
}

void Sha256::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

void Sha256::update(const void* data, std::size_t size) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, size);
}

Digest Sha256::finish() {
  Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &length);
  reset();
  return digest;
}

std::string digest_hex(const Digest& digest) {
  return hex_text(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string sha256_hex(std::string_view bytes) {
  // One context a thread, reused: making one costs more than hashing a small chunk.
  thread_local Sha256 hash;
  // Starts from an empty stream because the `finish` of the previous call on this thread reset the
  // object.
  hash.update(bytes);
  return digest_hex(hash.finish());
}

bool is_digest_text(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    // Uppercase is refused because digests are compared as plain text, where "AB" and "ab" would
    // differ.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace hd
