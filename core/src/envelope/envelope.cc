/*
 * Reads, writes, opens and seals signed envelopes. Sealing encodes the payload first and signs the
 * resulting text; opening verifies that same text and decodes it only afterwards. The payload is
 * therefore handed back as bytes once format, key and signature have passed, and its JSON is not
 * parsed here.
 */
#include "envelope/envelope.h"

#include "encoding/base64.h"
#include "json/plain_reader.h"

namespace hd {
namespace {

// The URL decoder knows no padding and would report "=" as an invalid symbol.
std::string_view strip_trailing_equals(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  return text;
}

}  // namespace

Result<Envelope> read_envelope_json(std::string_view text) {
  // The signed manifest of a large build runs to tens of megabytes, nearly all payload.
  return read_plain_or_events<Envelope>(text);
}

Result<Envelope> envelope_from_value(const nlohmann::json& value) {
  Envelope envelope;
  RETURN_IF_ERROR(read_value(JsonNode::from_json(value), envelope));
  return envelope;
}

std::string write_envelope_json(const Envelope& envelope) {
  return write_json_text(envelope, JsonStyle::Pretty);
}

Result<VerifyingKey> parse_verifying_key(std::string_view key_text) {
  ASSIGN_OR_RETURN(std::string bytes,
                   decode_base64_standard(key_text).with_context("public key base64"));
  // Tested before the point check so that a wrong length gets its own message.
  if (bytes.size() != 32) return Error("public key must be 32 bytes");
  return VerifyingKey::from_bytes(bytes);
}

Result<std::string> open_envelope(const Envelope& envelope, std::string_view expected_format,
                                  std::string_view public_key_text) {
  // The cheapest check comes first: a wrong kind of envelope is reported without touching the key.
  if (envelope.format != expected_format) {
    return Error("expected a " + std::string(expected_format) + ", got " + envelope.format);
  }
  ASSIGN_OR_RETURN(VerifyingKey key, parse_verifying_key(public_key_text));
  ASSIGN_OR_RETURN(
      std::string signature,
      decode_base64_url(strip_trailing_equals(envelope.sig)).with_context("base64url"));
  if (signature.size() != 64) return failed_security_check("signature must be 64 bytes");
  // Takes the payload as it stands, before any "=" is stripped: the signature covers the exact
  // text.
  if (!key.verify(envelope.payload, signature)) {
    return failed_security_check("signature does not match");
  }
  return decode_base64_url(strip_trailing_equals(envelope.payload)).with_context("base64url");
}

Result<Envelope> seal_envelope(std::string_view format, std::string_view kid,
                               std::string_view payload, std::string_view seed) {
  Envelope envelope;
  envelope.format = std::string(format);
  envelope.kid = std::string(kid);
  envelope.payload = encode_base64_url(payload);
  // Signs the encoded field, not the raw payload argument; otherwise open_envelope would report a
  // mismatch.
  ASSIGN_OR_RETURN(std::string signature, ed25519_sign(seed, envelope.payload));
  envelope.sig = encode_base64_url(signature);
  return envelope;
}

}  // namespace hd
