// UTF-8 checks, conversions to and from UTF-16 (the registry's wide strings), trimming.
#pragma once

#include <string>
#include <string_view>

namespace hd {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Ill-formed sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// `text` unchanged when well-formed, else with each ill-formed sequence as U+FFFD.
std::string to_valid_utf8(std::string_view text);

// `text` without the Unicode white space (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) at both ends. Ill-formed bytes
// count as not white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace hd
