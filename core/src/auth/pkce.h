// The PKCE values of one browser sign-in attempt (S256 transform).
#pragma once

#include <string>

#include "errors/result.h"

namespace hd {

// All three are URL-safe Base64 without padding.
struct Pkce {
  std::string verifier;   // 48 random bytes: 64 characters
  std::string challenge;  // SHA-256 of the verifier text: 43 characters
  std::string state;      // 16 further random bytes: 22 characters
};

// Fresh values from OpenSSL's random source; fails only when that source does.
Result<Pkce> new_pkce();

}  // namespace hd
