/*
 * Checks, converts, trims and escapes Unicode text. The UTF-8 readers, apart from the escaping at
 * the end, go through next_code_point, so validity, replacement and trimming agree on where an
 * ill-formed sequence stops. Text written as UTF-8 from code points goes through append_utf8.
 * Conversions do not fail: what can't be decoded becomes U+FFFD.
 */
#include "encoding/unicode.h"

#include <cstdint>

#include "encoding/hex.h"

namespace hd {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `at`, advancing it; an ill-formed sequence consumes its
// longest valid-looking prefix (at least one byte) and gives none.
bool next_code_point(std::string_view text, std::size_t& at, char32_t& out) {
  // The cast matters where char is signed: without it, bytes from 0x80 up would compare as
  // negative.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) {
    out = lead;
    ++at;
    return true;
  }
  std::size_t length = 0;
  char32_t value = 0;
  // The range allowed for the second byte. Some lead bytes narrow it below, which rules out bad
  // values before they are assembled.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    // A stray continuation byte, 0xC0, 0xC1 or anything above 0xF4 can't start a sequence, so it
    // is skipped alone.
    ++at;
    return false;
  }
  ++at;
  for (std::size_t i = 1; i < length; ++i) {
    if (at >= text.size()) return false;
    unsigned char next = byte(at);
    // The offending byte is not consumed and gets its own chance as a lead byte: in E2 41 the E2
    // is ill-formed and the "A" survives.
    if (next < low || next > high) return false;
    // The narrowed range holds for the second byte alone; later ones may be 80 to BF.
    low = 0x80;
    high = 0xBF;
    // E2 82 AC runs 2, then 2 * 64 + 2 = 130, then 130 * 64 + 44 = 8364, which is U+20AC.
    value = (value << 6) | (next & 0x3F);
    ++at;
  }
  out = value;
  return true;
}

// Does not check its argument: a surrogate would be written as ill-formed UTF-8, so callers
// replace those first.
void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t at = 0;
  char32_t ignored = 0;
  while (at < text.size()) {
    if (!next_code_point(text, at, ignored)) return false;
  }
  return true;
}

namespace {

// Calls `use` with each code point of `text`, U+FFFD for each invalid sequence.
template <class Use>
void for_each_code_point(std::string_view text, Use use) {
  std::size_t at = 0;
  while (at < text.size()) {
    char32_t code_point = 0;
    // A failed decode has still moved the position by at least one byte, so the loop ends.
    if (!next_code_point(text, at, code_point)) code_point = kReplacement;
    use(code_point);
  }
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](char32_t code_point) {
    if (code_point >= 0x10000) {
      // Splits the 20 bits above 0x10000 into two halves: U+1F600 leaves 0xF600, giving D83D and
      // DE00.
      code_point -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code_point >> 10));
      out += static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
    } else {
      out += static_cast<char16_t>(code_point);
    }
  });
  return out;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  // A starting size only: one bad byte grows into the three bytes of U+FFFD.
  out.reserve(text.size());
  for_each_code_point(text, [&](char32_t code_point) { append_utf8(out, code_point); });
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    // A high surrogate pairs only with a low one right after it. Otherwise it alone is replaced,
    // and the next unit is handled on its own turn.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

// The result is a view into the caller's text, so it must not outlive that text.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t at = begin;
    char32_t c = 0;
    if (!next_code_point(text, at, c) || !is_white_space(c)) break;
    begin = at;
  }
  // Walks forward to find the end of the last character that is not white space.
  std::size_t end = begin;
  std::size_t at = begin;
  while (at < text.size()) {
    char32_t c = 0;
    bool valid = next_code_point(text, at, c);
    // Moves past each character to keep and stays put over white space, so inner spaces survive:
    // "a b  " ends at 3.
    if (!valid || !is_white_space(c)) end = at;
  }
  return text.substr(begin, end - begin);
}

std::string escape_control_characters(std::string_view text) {
  auto escape = [&](std::string& out, unsigned char byte) {
    out += "\\x";
    append_hex(out, byte);
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      // The C1 controls U+0080 to U+009F are C2 followed by 80 to 9F in UTF-8. Both bytes are
      // escaped, so U+0085 is written as \xc2\x85.
      escape(out, byte);
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      escape(out, byte);
      escape(out, static_cast<unsigned char>(text[++i]));
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace hd
