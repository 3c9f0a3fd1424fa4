// Minisign signing for the local studio and the tests: the public key and signature
// texts, as Debian's `minisign` writes them, from a raw Ed25519 seed and a key id.
#pragma once

#include <string>
#include <string_view>

#include "errors/result.h"
#include "update/minisign.h"

namespace hd::studio {

struct MinisignSigner {
  std::string seed;    // 32 bytes
  std::string key_id;  // 8 bytes
};

// The studio's update key, which the test product trusts, and another key under the same
// key id, which it must refuse.
MinisignSigner update_signer();
MinisignSigner other_update_signer();

// The public key file's text (two lines).
Result<std::string> minisign_public_key_file(const MinisignSigner& signer);
// Its standard Base64, the product description's form.
Result<std::string> minisign_public_key_base64(const MinisignSigner& signer);

// The `.minisig` text over `bytes`, prehashed ("ED") or legacy ("Ed").
Result<std::string> minisign_sign(const MinisignSigner& signer, std::string_view bytes,
                                  std::string_view trusted_comment,
                                  MinisignAlgorithm algorithm = MinisignAlgorithm::Prehashed);

}  // namespace hd::studio
