/*
 * Keeps the sign-in token in the credential store and reads it back, or reads it from a file when
 * the environment names one. Tokens read from either place go through `decode_utf8`, so text that
 * is not valid UTF-8 counts as no token. `store_token` uses the same decoding to measure a token
 * before writing it, and `set_token` keeps the store and the running client in step.
 */
#include "api/token_store.h"

#include <string_view>
#include <vector>

#include "platform/credential_store.h"
#include "platform/file_system.h"
#include "platform/process_environment.h"

namespace hd {
namespace {

// `begin` and `end` are byte offsets into the decoded text, `end` one past the last byte, so a
// trimmed part can be cut from the original string without encoding it again.
struct CodePoint {
  char32_t value;
  std::size_t begin;
  std::size_t end;
};

// The text's code points, or none when it is not valid UTF-8 (overlong forms, surrogates
// and values past U+10FFFF refused).
std::optional<std::vector<CodePoint>> decode_utf8(std::string_view text) {
  std::vector<CodePoint> out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned char lead = byte(i);
    // The top bits of the first byte give the sequence length. A stray continuation byte such as
    // 0x80, or a lead such as 0xF8, matches no pattern and gives 0.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    // Checked before the continuation bytes are read, so a sequence cut off at the end of the text
    // is refused instead of read past.
    if (length == 0 || i + length > text.size()) return std::nullopt;
    char32_t value = length == 1   ? lead
                     : length == 2 ? (lead & 0x1F)
                     : length == 3 ? (lead & 0x0F)
                                   : (lead & 0x07);
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    for (std::size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
      value = (value << 6) | (byte(i + k) & 0x3F);
    }
    // Indexed by length: the smallest value that needs that many bytes. C0 AF decodes to 0x2F,
    // below the 0x80 of a two-byte form, and is refused as overlong.
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      return std::nullopt;
    }
    out.push_back({value, i, i + length});
    i += length;
  }
  return out;
}

// Unicode's White_Space property (U+FEFF, the byte order mark, is not white space).
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Empty text is valid and stays an empty string; only missing or malformed text gives none.
std::optional<std::string> valid_utf8(std::optional<std::string> text) {
  if (!text || !decode_utf8(*text)) return std::nullopt;
  return text;
}

// The variable's value when it is set to valid UTF-8.
std::optional<std::string> token_file_setting() {
  return valid_utf8(environment_variable(token_file_variable()));
}

std::optional<std::string> read_token_file(const std::string& path) {
  // A token is at most a few KiB; white space around it leaves room to spare.
  constexpr std::uint64_t kMaxTokenFileBytes = 64 << 10;
  Result<std::string> content = read_file(path, kMaxTokenFileBytes);
  if (!content.ok()) return std::nullopt;
  std::optional<std::vector<CodePoint>> points = decode_utf8(*content);
  if (!points) return std::nullopt;
  std::size_t first = 0;
  std::size_t last = points->size();
  while (first < last && is_white_space((*points)[first].value)) ++first;
  while (last > first && is_white_space((*points)[last - 1].value)) --last;
  if (first == last) return std::nullopt;
  // Code point positions turn back into byte offsets here. For " ab" and a line break, `first` is
  // 1 and `last` is 3, so two bytes are taken from offset 1.
  std::size_t begin = (*points)[first].begin;
  return content->substr(begin, (*points)[last - 1].end - begin);
}

// Loading, storing and deleting all build their key here, so they act on the same entry.
CredentialKey token_key(Environment environment) {
  return {token_service(environment), kTokenUser};
}

std::optional<std::string> read_entry(const CredentialKey& key) {
  Result<std::optional<std::string>> secret = credential_store().read(key);
  if (!secret.ok()) return std::nullopt;
  return valid_utf8(std::move(secret).value());
}

// Values from U+10000 up take a surrogate pair in UTF-16: "a" followed by U+1F600 is three units,
// so 6 bytes.
std::size_t utf16_bytes(const std::vector<CodePoint>& points) {
  std::size_t units = 0;
  for (const CodePoint& point : points) units += point.value >= 0x10000 ? 2 : 1;
  return units * 2;
}

constexpr const char* kSaveContext = "save the sign-in to Windows Credential Manager";

}  // namespace

std::string token_file_variable() { return product().envPrefix + "_TOKEN_FILE"; }

std::string token_service(Environment environment) {
  return product().ids.credentialService +
         environment_info(product(), environment).credentialSuffix;
}

std::optional<std::string> load_token(Environment environment) {
  // Once the variable is set, the file alone decides: an unreadable file means no token, with no
  // fallback to the store.
  if (std::optional<std::string> path = token_file_setting()) return read_token_file(*path);
  return read_entry(token_key(environment));
}

Status store_token(Environment environment, const std::string& token) {
  std::optional<std::vector<CodePoint>> points = decode_utf8(token);
  if (!points) return Error("the sign-in token is not UTF-8 text").context(kSaveContext);
  std::size_t bytes = utf16_bytes(*points);
  // The limit itself is allowed: 1280 ASCII characters take 2560 bytes and pass, 1281 take 2562
  // and are refused.
  if (bytes > kMaxTokenUtf16Bytes) {
    return Error("the sign-in token is too long (" + std::to_string(bytes) +
                 " bytes in UTF-16, at most " + std::to_string(kMaxTokenUtf16Bytes) + ")")
        .context(kSaveContext);
  }
  CredentialKey key = token_key(environment);
  std::string label = key.user + "." + key.service;
  return credential_store().write(key, label, token).with_context(kSaveContext);
}

void delete_token(Environment environment) {
  (void)credential_store().remove(token_key(environment));
}

std::optional<std::string> read_legacy_token(Environment environment) {
  if (token_file_setting()) return std::nullopt;
  const std::optional<Legacy>& legacy = product().legacy;
  if (!legacy) return std::nullopt;
  CredentialKey key{
      legacy->credentialService + environment_info(product(), environment).credentialSuffix,
      kTokenUser};
  std::optional<std::string> token = read_entry(key);
  // Unlike in `load_token`, an empty secret counts as none here, so a take-over never stores an
  // empty token.
  if (!token || token->empty()) return std::nullopt;
  return token;
}

Status set_token(ApiClient& client, Environment environment, std::optional<std::string> token) {
  if (!token) {
    delete_token(environment);
    client.replace_token(std::nullopt);
    return {};
  }
  RETURN_IF_ERROR(store_token(environment, *token));
  client.replace_token(std::move(token));
  return {};
}

}  // namespace hd
