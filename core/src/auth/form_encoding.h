// application/x-www-form-urlencoded text, as the sign-in address and its redirect use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hd {

// Keeps ASCII letters, digits and "*-._", writes a space as "+" and every other byte as
// "%XX" (upper-case hexadecimal).
std::string form_encode(std::string_view bytes);

// "+" is a space, "%" with two hexadecimal digits a byte (anything else stays as it is);
// invalid UTF-8 in the result becomes U+FFFD.
std::string form_decode(std::string_view text);

// The decoded value of the first piece of `query` (an address's query, without the "?")
// whose decoded name is exactly `key`. Pieces are split at "&", empty ones skipped; a
// piece without "=" has an empty value. None when no piece has that name.
std::optional<std::string> query_param(std::string_view query, std::string_view key);

}  // namespace hd
