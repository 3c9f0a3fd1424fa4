/*
 * Decodes signing seeds from JSON text built into the program, and derives public key text from a
 * seed. The first test_keys() call parses everything through seed_of(); later calls return the
 * same object. Errors travel up as Result until test_keys() prints them and aborts.
 */
#include "studio/test_keys.h"

#include <cstdio>
#include <cstdlib>

#include "encoding/base64.h"
#include "envelope/ed25519.h"
#include "json/json_node.h"

std::string_view hearthdock_studio_test_keys_json();

namespace hd::studio {
namespace {

Result<std::string> seed_of(const nlohmann::json& keys, const char* name) {
  // contains() must come first, because operator[] on a const json may not be given a missing key.
  if (!keys.contains(name) || !keys[name].is_object() || !keys[name].contains("seed") ||
      !keys[name]["seed"].is_string()) {
    return Error(std::string("test-keys.json has no seed for ") + name);
  }
  ASSIGN_OR_RETURN(std::string seed, decode_base64_standard(keys[name]["seed"].get<std::string>()));
  if (seed.size() != 32) return Error(std::string("the seed of ") + name + " is not 32 bytes");
  return seed;
}

Result<SigningKeys> parse_keys() {
  ASSIGN_OR_RETURN(nlohmann::json keys, parse_json_value(hearthdock_studio_test_keys_json()));
  SigningKeys out;
  ASSIGN_OR_RETURN(out.catalogue_production, seed_of(keys, "catalogue-production"));
  ASSIGN_OR_RETURN(out.catalogue_staging, seed_of(keys, "catalogue-staging"));
  ASSIGN_OR_RETURN(out.release, seed_of(keys, "release"));
  ASSIGN_OR_RETURN(out.update, seed_of(keys, "update"));
  ASSIGN_OR_RETURN(out.update_other, seed_of(keys, "update-other"));
  // minisign shows the key id as the little-endian u64 in hex.
  std::string shown = keys["update"].value("keyId", "");
  // A missing keyId becomes an empty string and fails here. seed_of() has already shown "update"
  // to be an object, which value() needs.
  if (shown.size() != 16) return Error("test-keys.json: the update key id is not 16 hex digits");
  out.update_key_id.assign(8, '\0');
  for (std::size_t i = 0; i < 8; ++i) {
    // Reverses the bytes: for "0102030405060708", i = 0 puts 0x01 in byte 7 and i = 7 puts 0x08 in
    // byte 0.
    out.update_key_id[7 - i] = static_cast<char>(std::stoi(shown.substr(2 * i, 2), nullptr, 16));
  }
  return out;
}

}  // namespace

const SigningKeys& test_keys() {
  static const SigningKeys keys = [] {
    Result<SigningKeys> parsed = parse_keys();
    if (!parsed.ok()) {
      std::fprintf(stderr, "the built-in test keys: %s\n", parsed.error().chain().c_str());
      std::abort();
    }
    return std::move(parsed).value();
  }();
  return keys;
}

// Takes the raw seed bytes, not their Base64 text; a failed derivation is returned to the caller.
Result<std::string> public_key_text(std::string_view seed) {
  ASSIGN_OR_RETURN(std::string public_key, ed25519_public_key(seed));
  return encode_base64_standard(public_key);
}

}  // namespace hd::studio
