/*
 * Makes the verifier, challenge and state for one sign-in from random bytes; a failed random read
 * ends the attempt, so no partly filled record is returned.
 */
#include "auth/pkce.h"

#include <openssl/rand.h>

#include "encoding/base64.h"
#include "files/sha256.h"

namespace hd {
namespace {

Result<std::string> random_text(std::size_t bytes) {
  std::string buffer(bytes, '\0');
  // OpenSSL reports success as exactly 1; other results leave the buffer unfit for use.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(buffer.data()), static_cast<int>(bytes)) != 1) {
    return Error("the system's random source failed");
  }
  return encode_base64_url(buffer);
}

}  // namespace

Result<Pkce> new_pkce() {
  Pkce pkce;
  ASSIGN_OR_RETURN(pkce.verifier, random_text(48));
  Sha256 hash;
  // Hashes the encoded 64-character text, not the 48 raw bytes, because that text is what the
  // server later receives as the verifier.
  hash.update(pkce.verifier);
  Digest digest = hash.finish();
  pkce.challenge = encode_base64_url(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  ASSIGN_OR_RETURN(pkce.state, random_text(16));
  return pkce;
}

}  // namespace hd
