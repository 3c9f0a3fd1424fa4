// The built front end carried inside the program: each file one Brotli stream, decoded
// anew for every request, and the script hashes the page's policy is completed with.
// Plain data with no GTK; safe to read from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hd::window {

struct AssetEntry {
  std::string_view key;         // "/index.html", "/assets/index-<tag>.js", ...
  std::string_view compressed;  // the whole file as one Brotli stream
};

struct AssetTable {
  std::vector<AssetEntry> files;
  // Apply to every page: the script bundle's "'sha256-<base64>'".
  std::vector<std::string> global_script_hashes;
  // Page key to the hashes of that page's inline scripts.
  std::vector<std::pair<std::string, std::vector<std::string>>> page_script_hashes;

  // The decoded file, or none when the key is absent or its stream does not decode.
  std::optional<std::string> get(std::string_view key) const;
  // The global hashes, then the page's own.
  std::vector<std::string> script_hashes(std::string_view page) const;
};

// Decodes one whole Brotli stream, fed and drained in pieces of 4,096 bytes. None for a
// stream that is damaged, cut short or followed by more bytes.
std::optional<std::string> decode_brotli(std::string_view compressed);

struct ServedFile {
  std::string key;
  std::string body;
};

// The file a request path of the app's origin is answered with, by the table's look-up
// order: the path without one trailing "/", percent-decoded, then the key itself, the key
// with ".html", the key with "/index.html", "/index.html"; a file that does not decode
// counts as absent. None only for a table without a good page.
std::optional<ServedFile> serve_path(const AssetTable& table, std::string_view raw_path);

// Percent-decodes a path; byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode_path(std::string_view path);

// "text/html", "text/javascript" or "text/css" by the key's extension; else
// "application/octet-stream".
std::string_view content_type_of(std::string_view key);

}  // namespace hd::window
