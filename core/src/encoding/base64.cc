/*
 * Converts bytes to Base64 text and back in the standard and the URL alphabet. The two encoders
 * share one loop and differ in alphabet and padding. The two decoders share one bit accumulator,
 * which reads unpadded text through a reverse table. The standard decoder checks and cuts off the
 * "=" signs first, because the shared decoder would refuse them as symbols. A failed decode
 * returns an Error and no partial bytes.
 */
#include "encoding/base64.h"

#include <array>
#include <cstdint>

namespace hd {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverts an alphabet: the entry at a character's byte value holds its 6-bit value, and -1 marks
// bytes outside the alphabet. Indexing by unsigned char keeps bytes above 0x7F from becoming
// negative indexes.
std::array<int8_t, 256> reverse_of(const char* alphabet) {
  std::array<int8_t, 256> table{};
  table.fill(-1);
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return table;
}

std::string encode(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) |
                 (static_cast<uint8_t>(bytes[i + 1]) << 8) | static_cast<uint8_t>(bytes[i + 2]);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // Zero, one or two bytes are left. The single byte "M" (77) splits into 19 and 16, which gives
  // "TQ", or "TQ==" with padding.
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

// Decodes unpadded `text` over `table`.
Result<std::string> decode_unpadded(std::string_view text, const std::array<int8_t, 256>& table,
                                    std::size_t offset) {
  // A lone leftover character carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) {
    return Error("invalid input length " + std::to_string(text.size() + offset));
  }
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t accumulator = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int8_t value = table[static_cast<unsigned char>(text[i])];
    if (value < 0) {
      return Error("invalid symbol " + std::to_string(static_cast<unsigned char>(text[i])) +
                   ", offset " + std::to_string(i + offset));
    }
    // Old bits fall off the top of the 32-bit value, which is harmless: at most 12 bits are still
    // pending at this point.
    accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((accumulator >> bits) & 0xff);
    }
  }
  // Two leftover characters end with 4 unused bits, three with 2. "TQ" leaves 0000 and passes;
  // "TR" leaves 0001 and is refused, so "M" has a single accepted spelling.
  if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0) {
    return Error("invalid last symbol " + std::to_string(static_cast<unsigned char>(text.back())) +
                 ", offset " + std::to_string(text.size() - 1 + offset));
  }
  return out;
}

}  // namespace

Result<std::string> decode_base64_standard(std::string_view text) {
  static const auto table = reverse_of(kStandard);
  if (text.size() % 4 != 0) return Error("invalid padding");
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string_view data = text.substr(0, text.size() - padding);
  // Catches a "=" in the middle as well as a third one at the end, which the count above stops
  // short of.
  if (data.find('=') != std::string_view::npos) return Error("invalid padding");
  // Canonical padding: a 4-character group needs exactly (4 - data % 4) % 4 "=".
  if ((data.size() + padding) % 4 != 0 || data.size() % 4 == 1) return Error("invalid padding");
  return decode_unpadded(data, table, 0);
}

std::string encode_base64_standard(std::string_view bytes) {
  return encode(bytes, kStandard, true);
}

Result<std::string> decode_base64_url(std::string_view text) {
  static const auto table = reverse_of(kUrl);
  return decode_unpadded(text, table, 0);
}

std::string encode_base64_url(std::string_view bytes) { return encode(bytes, kUrl, false); }

}  // namespace hd
