/*
 * Encodes and decodes form text and looks up single parameters, going through the shared percent
 * coding with "+" for spaces. Lookup splits the raw query first and decodes afterwards, so an
 * escaped "%26" stays inside its value.
 */
#include "auth/form_encoding.h"

#include "encoding/hex.h"
#include "encoding/unicode.h"

namespace hd {

std::string form_encode(std::string_view bytes) {
  return percent_encode(bytes, "*-._", SpaceForm::Plus);
}

std::string form_decode(std::string_view text) {
  std::string bytes = percent_decode(text, SpaceForm::Plus);
  if (is_valid_utf8(bytes)) return bytes;
  return utf16_to_utf8(utf8_to_utf16(bytes));
}

std::optional<std::string> query_param(std::string_view query, std::string_view key) {
  std::size_t start = 0;
  // For "a=1&b", of size 5, `start` runs 0, 4, 6 and the loop ends. Stepping past the end this way
  // also stops an empty query after one pass.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    std::size_t equals = piece.find('=');
    // Without a "=", `equals` is npos and the whole piece becomes the name.
    std::string_view name = piece.substr(0, equals);
    std::string_view value =
        equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    if (form_decode(name) == key) return form_decode(value);
  }
  return std::nullopt;
}

}  // namespace hd
