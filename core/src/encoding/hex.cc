/*
 * Writes bytes as hexadecimal digits and builds percent-encoding and decoding on the same digit
 * helpers. Encoding looks at single bytes, not characters, so a UTF-8 character of two bytes
 * becomes two escapes. Decoding is one pass with no error result.
 */
#include "encoding/hex.h"

namespace hd {

void append_hex(std::string& out, unsigned char byte, HexLetters letters) {
  const char* digits = letters == HexLetters::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  out += digits[byte >> 4];
  out += digits[byte & 0x0F];
}

std::string hex_text(std::string_view bytes, HexLetters letters) {
  std::string out;
  out.reserve(2 * bytes.size());
  for (char c : bytes) append_hex(out, static_cast<unsigned char>(c), letters);
  return out;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_encode(std::string_view text, std::string_view kept, SpaceForm space) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    bool alphanumeric = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                        (byte >= '0' && byte <= '9');
    // A zero byte is escaped even if kept contains it. A space listed in kept stays a space, since
    // this test comes before the Plus form.
    if (alphanumeric || (byte != 0 && kept.find(c) != std::string_view::npos)) {
      out += c;
    } else if (byte == ' ' && space == SpaceForm::Plus) {
      out += '+';
    } else {
      out += '%';
      append_hex(out, byte, HexLetters::Upper);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text, SpaceForm space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+' && space == SpaceForm::Plus) {
      // Both digits must be present, so a final "%4" is copied as it stands. Decoded bytes are not
      // read again: "%2541" gives "%41".
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
               hex_digit_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace hd
