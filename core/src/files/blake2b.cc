/*
 * Feeds bytes to an OpenSSL digest context owned by the object; the one-shot function runs the
 * same update and finish on a local object.
 */
#include "files/blake2b.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace hd {

Blake2b512::Blake2b512() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr ||
      EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_blake2b512(), nullptr) != 1) {
    std::abort();
  }
}

Blake2b512::~Blake2b512() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Blake2b512::update(std::string_view bytes) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size());
}

std::string Blake2b512::finish() {
  // Sized for OpenSSL's largest digest, then cut to the length it reports.
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int length = 0;
  auto* context = static_cast<EVP_MD_CTX*>(context_);
  EVP_DigestFinal_ex(context, reinterpret_cast<unsigned char*>(digest.data()), &length);
  digest.resize(length);
  // A finalised context takes no more data until it is initialised again.
  EVP_DigestInit_ex(context, EVP_blake2b512(), nullptr);
  return digest;
}

std::string blake2b512(std::string_view bytes) {
  Blake2b512 hash;
  hash.update(bytes);
  return hash.finish();
}

}  // namespace hd
