// The test signing keys of the local studio (tools/studio/test-keys.json, built in).
// They sign catalogues and build manifests for test and demo builds only.
#pragma once

#include <string>
#include <string_view>

#include "errors/result.h"
#include "product/product.h"

namespace hd::studio {

// Raw 32-byte Ed25519 seeds.
struct SigningKeys {
  std::string catalogue_production;
  std::string catalogue_staging;
  std::string release;
  // The launcher update key (minisign) and its 8-byte key id; another key, to sign
  // updates that must be refused.
  std::string update;
  std::string update_key_id;
  std::string update_other;

  const std::string& catalogue(Environment environment) const {
    return environment == Environment::Production ? catalogue_production : catalogue_staging;
  }
};

// The built-in test keys; parsed once. A built-in file that does not parse stops the
// program (it is part of the build).
const SigningKeys& test_keys();

// The public key text (standard Base64 with padding) of a seed, as catalogues and the
// product description carry it.
Result<std::string> public_key_text(std::string_view seed);

}  // namespace hd::studio
