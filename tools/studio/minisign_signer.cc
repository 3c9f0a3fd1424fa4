/*
 * Builds minisign key and signature texts by joining raw bytes and then Base64-encoding them. A
 * signer's seed yields both the public key and the signatures, and its key id is copied into both
 * texts to link them.
 */
#include "studio/minisign_signer.h"

#include "encoding/base64.h"
#include "envelope/ed25519.h"
#include "files/blake2b.h"
#include "studio/test_keys.h"

namespace hd::studio {

MinisignSigner update_signer() { return {test_keys().update, test_keys().update_key_id}; }

// The key id is the same as the real signer's, so matching ids cannot tell the two apart; only
// checking the signature can.
MinisignSigner other_update_signer() {
  return {test_keys().update_other, test_keys().update_key_id};
}

Result<std::string> minisign_public_key_file(const MinisignSigner& signer) {
  ASSIGN_OR_RETURN(std::string public_key, ed25519_public_key(signer.seed));
  // The encoded blob is 2 tag + 8 key id + 32 key = 42 bytes, giving 56 Base64 characters.
  return "untrusted comment: minisign public key: " + minisign_key_id_text(signer.key_id) + "\n" +
         encode_base64_standard("Ed" + signer.key_id + public_key) + "\n";
}

Result<std::string> minisign_public_key_base64(const MinisignSigner& signer) {
  ASSIGN_OR_RETURN(std::string text, minisign_public_key_file(signer));
  return encode_base64_standard(text);
}

Result<std::string> minisign_sign(const MinisignSigner& signer, std::string_view bytes,
                                  std::string_view trusted_comment, MinisignAlgorithm algorithm) {
  // This flag picks both the signed message and the tag below, which must agree.
  bool prehashed = algorithm == MinisignAlgorithm::Prehashed;
  ASSIGN_OR_RETURN(std::string signature,
                   ed25519_sign(signer.seed, prehashed ? blake2b512(bytes) : std::string(bytes)));
  // Covers the 64 raw signature bytes followed by the comment without its label, binding the two
  // together.
  ASSIGN_OR_RETURN(std::string global,
                   ed25519_sign(signer.seed, signature + std::string(trusted_comment)));
  return "untrusted comment: signature from the local studio\n" +
         encode_base64_standard(std::string(prehashed ? "ED" : "Ed") + signer.key_id + signature) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
         encode_base64_standard(global) + "\n";
}

}  // namespace hd::studio
