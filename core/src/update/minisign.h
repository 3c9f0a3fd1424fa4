// Minisign keys and signatures, checked over OpenSSL's Ed25519 and BLAKE2b-512.
//
// Public key file: "untrusted comment: ..." and a line of Base64 of 42 bytes: "Ed", the
// key id (8 bytes), the Ed25519 public key (32 bytes).
// Signature file: "untrusted comment: ...", a line of Base64 of 74 bytes (algorithm "Ed"
// over the file's bytes, or "ED" over its BLAKE2b-512; the key id; the 64-byte signature),
// "trusted comment: <text>", and a line of Base64 of the 64-byte global signature over
// the signature bytes followed by <text>. Both signatures must verify with the one key.
//
// Every failure of a signature (its text, its key id, its algorithm, either signature, an
// empty or missing one) is an error whose message contains "signature"; callers tell a
// failed check from other failures by that word.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "envelope/ed25519.h"
#include "errors/result.h"
#include "platform/file_system.h"

namespace hd {

struct MinisignPublicKey {
  std::string key_id;  // 8 bytes, as they stand in the key line
  VerifyingKey key;
};

// The key file's text.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view key_file_text);
// Standard Base64 of the key file's text (the product description's `updaterPublicKey`).
Result<MinisignPublicKey> decode_minisign_public_key(std::string_view base64_text);
// The key id as minisign shows it: 16 upper-case hex digits of the little-endian u64.
std::string minisign_key_id_text(std::string_view key_id);

enum class MinisignAlgorithm { Legacy, Prehashed };  // "Ed", "ED"

struct MinisignSignature {
  MinisignAlgorithm algorithm = MinisignAlgorithm::Prehashed;
  std::string key_id;            // 8 bytes
  std::string signature;         // 64 bytes, over the file or its BLAKE2b-512
  std::string trusted_comment;   // without "trusted comment: "
  std::string global_signature;  // 64 bytes, over `signature` + `trusted_comment`
};

// The `.minisig` file's text: four lines; after the last, any number of line ends
// ("\n" or "\r\n"), none included.
Result<MinisignSignature> parse_minisign_signature(std::string_view minisig_text);

// Files above this size are refused in the legacy form, whose check needs the whole file
// in memory.
inline constexpr std::uint64_t kMaxLegacySignedBytes = 256ull * 1024 * 1024;

// Checks both signatures with `key` over the first `size_bytes` bytes of `file`, read
// back through `read_at`, and that the trusted comment names `version` (a field
// "version:{version}" among its space- or tab-separated fields): an older program signed
// for its own version cannot be passed off as a newer one.
Status verify_minisign(const MinisignPublicKey& key, std::string_view minisig_text,
                       ReadableFile& file, std::uint64_t size_bytes, std::string_view version);

}  // namespace hd
