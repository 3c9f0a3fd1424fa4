// Signed envelopes: a payload in URL-safe Base64 with an Ed25519 signature over that text.
// The one signature check of catalogues and build manifests.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "envelope/ed25519.h"
#include "errors/result.h"
#include "json/record.h"

namespace hd {

struct Envelope {
  std::string format;
  std::string kid;
  std::string payload;  // URL-safe Base64 of the payload JSON
  std::string sig;      // URL-safe Base64 of the signature over `payload` as text
};

template <>
struct RecordTraits<Envelope> {
  static constexpr const char* name = "Envelope";
  static constexpr auto fields =
      std::tuple{field("format", &Envelope::format), field("kid", &Envelope::kid),
                 field("payload", &Envelope::payload), field("sig", &Envelope::sig)};
};

Result<Envelope> read_envelope_json(std::string_view text);
Result<Envelope> envelope_from_value(const nlohmann::json& value);
// Pretty JSON, the four keys in order, no line feed after the closing brace.
std::string write_envelope_json(const Envelope& envelope);

// A public key text: standard Base64 with padding of 32 bytes that are a curve point.
// Errors: "public key base64" over the decoder's error, "public key must be 32 bytes",
// "public key is not a point on the curve".
Result<VerifyingKey> parse_verifying_key(std::string_view key_text);

// Checks format, key and signature, then returns the decoded payload bytes. Errors:
// "expected a {}, got {}", the key's errors, "base64url" over the decoder's error,
// "signature must be 64 bytes", "signature does not match".
Result<std::string> open_envelope(const Envelope& envelope, std::string_view expected_format,
                                  std::string_view public_key_text);

// Wraps and signs a payload (the studio and tests): `seed` is the 32-byte signing seed.
Result<Envelope> seal_envelope(std::string_view format, std::string_view kid,
                               std::string_view payload, std::string_view seed);

}  // namespace hd
