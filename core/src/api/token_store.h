// The sign-in token between runs: one credential-store entry per environment (service
// `credentialService` + the environment's `credentialSuffix`, user "launcher-token"),
// and the earlier launcher's entry, read once for the take-over.
//
// A file named by `{envPrefix}_TOKEN_FILE` takes the store's place for reading only;
// saving and deleting always act on the store. The variable counts as set when its value
// is valid UTF-8, an empty value included; while it is set the earlier launcher's sign-in
// is never taken over.
//
// Reading and deleting never fail: every problem reads as signed out. Not synchronised;
// callers hold the `App`.
#pragma once

#include <optional>
#include <string>

#include "api/api_client.h"
#include "errors/result.h"
#include "product/product.h"

namespace hd {

inline constexpr const char* kTokenUser = "launcher-token";
// A secret of the token entry holds at most this many bytes in UTF-16.
inline constexpr std::size_t kMaxTokenUtf16Bytes = 2560;

// "{envPrefix}_TOKEN_FILE".
std::string token_file_variable();
// The service name of the token entry of `environment`.
std::string token_service(Environment environment);

// The stored token, from the token file when its variable is set (trimmed of Unicode
// white space; empty means none), otherwise from the store (unchanged; an empty secret
// is an empty token). Anything unreadable or not UTF-8 gives none.
std::optional<std::string> load_token(Environment environment);

// Writes the token entry, replacing any earlier one. A token longer than
// `kMaxTokenUtf16Bytes` in UTF-16 is refused before anything is written. Failures carry
// "save the sign-in to Windows Credential Manager" over the store's error.
Status store_token(Environment environment, const std::string& token);

// Deletes the token entry; every failure is ignored.
void delete_token(Environment environment);

// The earlier launcher's token, when the product names an earlier launcher, no token
// file is in use and its entry holds a non-empty UTF-8 secret; otherwise none.
std::optional<std::string> read_legacy_token(Environment environment);

// The one way the token changes after start: with a token, the store is written first
// and the client's token replaced only when that worked (on failure both keep the old
// one); without, the entry is deleted and the client's token cleared, which never fails.
Status set_token(ApiClient& client, Environment environment, std::optional<std::string> token);

}  // namespace hd
