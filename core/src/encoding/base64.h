// Strict Base64 (RFC 4648). OpenSSL's decoder accepts more than these forms allow, so the
// core decodes with its own.
#pragma once

#include <string>
#include <string_view>

#include "errors/result.h"

namespace hd {

// Standard alphabet with canonical "=" padding; the unused bits of the last character
// must be zero.
Result<std::string> decode_base64_standard(std::string_view text);
std::string encode_base64_standard(std::string_view bytes);

// URL-safe alphabet without padding (callers strip trailing "=" first where their format
// says so); a length that leaves one character over and non-zero unused bits are refused.
Result<std::string> decode_base64_url(std::string_view text);
std::string encode_base64_url(std::string_view bytes);

}  // namespace hd
