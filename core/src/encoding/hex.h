// Bytes as hexadecimal text, and the percent-encoding of addresses and forms built on it:
// the one place these are spelled out, for the core, the shell, the tools and the tests.
#pragma once

#include <string>
#include <string_view>

namespace hd {

enum class HexLetters { Lower, Upper };

// Two hexadecimal digits for each byte of `bytes`, in order.
std::string hex_text(std::string_view bytes, HexLetters letters = HexLetters::Lower);
void append_hex(std::string& out, unsigned char byte, HexLetters letters = HexLetters::Lower);

// The value of one hexadecimal digit (either case), or -1.
int hex_digit_value(char c);

enum class SpaceForm { Percent, Plus };

// Keeps ASCII letters, digits and the bytes of `kept`; writes a space as "+" when `space`
// is `Plus`; every other byte becomes "%XX" (upper-case hexadecimal).
std::string percent_encode(std::string_view text, std::string_view kept, SpaceForm space);

// "%" with two hexadecimal digits becomes that byte, "+" a space when `space` is `Plus`;
// anything else stays as it is. The result may be any bytes.
std::string percent_decode(std::string_view text, SpaceForm space);

}  // namespace hd
