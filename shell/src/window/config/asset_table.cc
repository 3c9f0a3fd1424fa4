/*
 * Turns a request path into an embedded file's bytes. `serve_path` normalises the path, then tries
 * a fixed list of keys through `AssetTable::get`, which decompresses the entry afresh on each
 * call. The key that matched is returned with the body, so the content type and script hashes
 * follow the file served, not the path asked for.
 */
#include "config/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "encoding/hex.h"
#include "encoding/unicode.h"

namespace hd::window {
namespace {

constexpr std::size_t kPieceBytes = 4096;

const AssetEntry* find_entry(const AssetTable& table, std::string_view key) {
  for (const AssetEntry& entry : table.files) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> decode_brotli(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::string output;
  std::size_t offset = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  unsigned char block[kPieceBytes];
  while (true) {
    // Input goes in by pieces: 10000 bytes are offered as 4096, 4096 and 1808.
    std::size_t piece = std::min(kPieceBytes, compressed.size() - offset);
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data() + offset);
    std::size_t available_in = piece;
    // One piece can expand to far more than a block, so the block is emptied and reused until the
    // decoder wants input or ends.
    do {
      std::uint8_t* next_out = block;
      std::size_t available_out = sizeof block;
      result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                             &next_out, nullptr);
      output.append(reinterpret_cast<const char*>(block), sizeof block - available_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    offset += piece - available_in;
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (offset >= compressed.size()) return std::nullopt;  // cut short
  }
  // Bytes left after the stream's end make the whole entry count as damaged.
  if (offset != compressed.size()) return std::nullopt;
  return output;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const AssetEntry* entry = find_entry(*this, key);
  if (entry == nullptr) return std::nullopt;
  return decode_brotli(entry->compressed);
}

std::vector<std::string> AssetTable::script_hashes(std::string_view page) const {
  std::vector<std::string> hashes = global_script_hashes;
  for (const auto& [key, own] : page_script_hashes) {
    // The page's own hashes are added after the global ones; a page with none listed gets the
    // global ones alone.
    if (key == page) hashes.insert(hashes.end(), own.begin(), own.end());
  }
  return hashes;
}

std::string percent_decode_path(std::string_view path) {
  std::string bytes = percent_decode(path, SpaceForm::Percent);
  if (is_valid_utf8(bytes)) return bytes;
  // Bytes that are not valid UTF-8 make a round trip through UTF-16, so that the path can be
  // compared as text.
  return utf16_to_utf8(utf8_to_utf16(bytes));
}

std::optional<ServedFile> serve_path(const AssetTable& table, std::string_view raw_path) {
  std::string_view trimmed = raw_path;
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string path = percent_decode_path(trimmed);
  // The first character is dropped as the leading slash, and put back for the key. Both `/` and an
  // empty path become `/index.html`.
  path = path.empty() ? std::string("index.html") : path.substr(1);
  std::string key = "/" + path;
  // For `/a/` these are `/a`, `/a.html`, `/a/index.html` and `/index.html`. The last makes an
  // unknown path show the main page.
  std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (std::string& candidate : candidates) {
    // A file whose stream is damaged counts as absent, and the next candidate is tried.
    if (std::optional<std::string> body = table.get(candidate)) {
      return ServedFile{std::move(candidate), std::move(*body)};
    }
  }
  return std::nullopt;
}

std::string_view content_type_of(std::string_view key) {
  auto ends_with = [&](std::string_view suffix) {
    return key.size() >= suffix.size() && key.substr(key.size() - suffix.size()) == suffix;
  };
  if (ends_with(".html")) return "text/html";
  if (ends_with(".js")) return "text/javascript";
  if (ends_with(".css")) return "text/css";
  return "application/octet-stream";
}

}  // namespace hd::window
