#include "update/minisign.h"

#include <vector>

#include "encoding/base64.h"
#include "encoding/hex.h"
#include "files/blake2b.h"

namespace hd {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kMaxSignatureText = 8192;

Error signature_error(std::string message) {
  return failed_security_check("signature check failed: " + std::move(message));
}

// Splits on "\n" (a "\r" before it is dropped); a last line end is optional.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Publishing tools may add line breaks after the last line; minisign accepts them.
std::string_view without_trailing_line_breaks(std::string_view text) {
  while (!text.empty() && text.back() == '\n') {
    text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  }
  return text;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool names_version(std::string_view comment, std::string_view version) {
  std::string wanted = "version:" + std::string(version);
  while (!comment.empty()) {
    std::size_t end = comment.find_first_of(" \t");
    if (comment.substr(0, end) == wanted) return true;
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  return false;
}

Result<std::string> read_back(ReadableFile& file, std::uint64_t size_bytes, Blake2b512* hash) {
  std::string whole;
  if (hash == nullptr) whole.reserve(static_cast<std::size_t>(size_bytes));
  std::string buffer(1 << 20, '\0');
  std::uint64_t offset = 0;
  while (offset < size_bytes) {
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size_bytes - offset));
    ASSIGN_OR_RETURN(std::size_t got, file.read_at(offset, buffer.data(), want));
    if (got == 0) return Error("the file is shorter than what was received");
    std::string_view piece(buffer.data(), got);
    if (hash != nullptr) {
      hash->update(piece);
    } else {
      whole.append(piece);
    }
    offset += got;
  }
  return whole;
}

}  // namespace

std::string minisign_key_id_text(std::string_view key_id) {
  std::string text;
  for (std::size_t i = key_id.size(); i-- > 0;) {
    append_hex(text, static_cast<unsigned char>(key_id[i]), HexLetters::Upper);
  }
  return text;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view key_file_text) {
  auto refuse = [](const std::string& why) {
    return Error("the update key is not a minisign public key: " + why);
  };
  std::vector<std::string_view> lines = lines_of(key_file_text);
  if (lines.size() != 2) return refuse("it must be two lines");
  if (!starts_with(lines[0], kUntrusted)) return refuse("the first line is not a comment");
  Result<std::string> bytes = decode_base64_standard(lines[1]);
  if (!bytes.ok()) return refuse(bytes.error().message());
  if (bytes->size() != 42 || bytes->substr(0, 2) != "Ed") {
    return refuse("the key line is not an Ed25519 key");
  }
  Result<VerifyingKey> key = VerifyingKey::from_bytes(bytes->substr(10));
  if (!key.ok()) return refuse(key.error().message());
  return MinisignPublicKey{bytes->substr(2, 8), std::move(key).value()};
}

Result<MinisignPublicKey> decode_minisign_public_key(std::string_view base64_text) {
  Result<std::string> text = decode_base64_standard(base64_text);
  if (!text.ok()) {
    return Error("the update key is not Base64: " + text.error().message());
  }
  return parse_minisign_public_key(*text);
}

Result<MinisignSignature> parse_minisign_signature(std::string_view minisig_text) {
  if (minisig_text.empty()) return signature_error("the update has no signature");
  if (minisig_text.size() > kMaxSignatureText) return signature_error("the text is too long");
  std::vector<std::string_view> lines = lines_of(without_trailing_line_breaks(minisig_text));
  if (lines.size() != 4) return signature_error("the text must be four lines");
  if (!starts_with(lines[0], kUntrusted)) {
    return signature_error("the first line is not an untrusted comment");
  }
  if (!starts_with(lines[2], kTrusted)) {
    return signature_error("the third line is not a trusted comment");
  }
  Result<std::string> main = decode_base64_standard(lines[1]);
  if (!main.ok()) return signature_error("bad Base64: " + main.error().message());
  if (main->size() != 74) return signature_error("the signature line is not 74 bytes");
  Result<std::string> global = decode_base64_standard(lines[3]);
  if (!global.ok()) return signature_error("bad Base64: " + global.error().message());
  if (global->size() != 64) return signature_error("the global signature is not 64 bytes");

  MinisignSignature out;
  std::string algorithm = main->substr(0, 2);
  if (algorithm == "Ed") {
    out.algorithm = MinisignAlgorithm::Legacy;
  } else if (algorithm == "ED") {
    out.algorithm = MinisignAlgorithm::Prehashed;
  } else {
    return signature_error("unknown signature algorithm");
  }
  out.key_id = main->substr(2, 8);
  out.signature = main->substr(10);
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  out.global_signature = std::move(global).value();
  return out;
}

Status verify_minisign(const MinisignPublicKey& key, std::string_view minisig_text,
                       ReadableFile& file, std::uint64_t size_bytes, std::string_view version) {
  ASSIGN_OR_RETURN(MinisignSignature signature, parse_minisign_signature(minisig_text));
  if (signature.key_id != key.key_id) {
    return signature_error("made with key " + minisign_key_id_text(signature.key_id) +
                           ", not with the update key " + minisign_key_id_text(key.key_id));
  }
  std::string message;
  if (signature.algorithm == MinisignAlgorithm::Prehashed) {
    Blake2b512 hash;
    Result<std::string> read = read_back(file, size_bytes, &hash);
    if (!read.ok()) return signature_error("read the update back: " + read.error().message());
    message = hash.finish();
  } else {
    if (size_bytes > kMaxLegacySignedBytes) {
      return signature_error("the legacy form is refused for a file this large");
    }
    Result<std::string> read = read_back(file, size_bytes, nullptr);
    if (!read.ok()) return signature_error("read the update back: " + read.error().message());
    message = std::move(read).value();
  }
  if (!key.key.verify(message, signature.signature)) {
    return signature_error("the signature does not match the file");
  }
  if (!key.key.verify(signature.signature + signature.trusted_comment,
                      signature.global_signature)) {
    return signature_error("the trusted comment's signature does not match");
  }
  if (!names_version(signature.trusted_comment, version)) {
    return signature_error("the trusted comment does not name version " + std::string(version));
  }
  return {};
}

}  // namespace hd
