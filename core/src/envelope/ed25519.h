// Ed25519 over OpenSSL, with the public-key point check OpenSSL does not make on import.
#pragma once

#include <string>
#include <string_view>

#include "errors/result.h"

namespace hd {

// A checked Ed25519 public key (32 bytes that decode to a point of the curve).
class VerifyingKey {
 public:
  // Refuses 32 bytes that are not an encoded curve point.
  static Result<VerifyingKey> from_bytes(std::string_view bytes);
  // Strict RFC 8032 verification (canonical S, R compared as encoded, no cofactor).
  bool verify(std::string_view message, std::string_view signature) const;
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// True when the 32 bytes decode to a point of edwards25519 (RFC 8032, 5.1.3).
bool is_ed25519_point(std::string_view bytes);

// Signing, for the local studio and tests: a 32-byte seed gives the key pair.
Result<std::string> ed25519_sign(std::string_view seed, std::string_view message);
Result<std::string> ed25519_public_key(std::string_view seed);

}  // namespace hd
