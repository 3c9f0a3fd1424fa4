/*
 * Turns a game and channel id into a checked manifest in two steps. The channel reply supplies the
 * manifest's address, its announced digest, its build name and the download token, and these drive
 * the second request. The manifest body then passes through status, digest, envelope and signature
 * checks in that order, and its build name is compared last. A failure at one step returns at
 * once, so later steps only see input that passed the earlier ones.
 */
#include "install/channel_requests.h"

#include <cstdint>
#include <string>
#include <utility>

#include "envelope/envelope.h"
#include "files/sha256.h"
#include "install/manifest.h"

namespace hd {
namespace {

// Whether `id` stays one piece of a request path when inserted unchanged.
bool is_path_piece(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  for (char c : id) {
    // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20,
    // refusing every non-ASCII id.
    auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '?' || c == '#' || c == '%' || c == '\\' || byte < 0x20 || byte == 0x7f) {
      return false;
    }
  }
  return true;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  // An empty `from` is found at every position, so the loop would never end.
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    // Continues after the inserted text. When the requested build is the channel's own, `from`
    // equals `to`, and searching from the same place would find it forever.
    at += to.size();
  }
}

}  // namespace

Result<std::string> channel_request_path(std::string_view game_id, std::string_view channel_id) {
  if (!is_path_piece(game_id) || !is_path_piece(channel_id)) {
    return Error("the channel \"" + std::string(channel_id) + "\" of \"" + std::string(game_id) +
                 "\" cannot be requested");
  }
  return "/launcher/games/" + std::string(game_id) + "/channels/" + std::string(channel_id);
}

Result<Channel> fetch_channel(const ApiClient& client, const Game& game,
                              std::string_view channel_id) {
  ASSIGN_OR_RETURN(std::string path, channel_request_path(game.id, channel_id));
  return api_request<Channel>(client, HttpMethod::Get, path);
}

Result<Manifest> fetch_build_manifest(const ApiClient& client, const Game& game,
                                      const std::string& address, const std::string& download_token,
                                      const std::optional<std::string>& expected_digest) {
  HttpRequest request;
  request.url = address;
  request.headers.push_back({"Authorization", "Bearer " + download_token});
  request.timeout = client.http().timeouts().content;
  request.max_body_bytes = kMaxManifestBytes;
  HttpExchange exchange = client.http().exchange(request);
  // The status alone decides an expired token; what its body does after that is no matter.
  if (exchange.status == 403) return download_expired();
  if (exchange.failure) return std::move(*exchange.failure);
  // An exchange with neither failure nor status counts as 0 and so fails the check below.
  int status = exchange.status.value_or(0);
  if (status != 200) {
    return Error("download " + address + " failed: HTTP " + http_status_text(status));
  }
  // The digest covers the body exactly as received, so it is compared before parsing.
  if (expected_digest && sha256_hex(exchange.body) != *expected_digest) {
    return failed_security_check("the build manifest did not match what the server announced");
  }
  ASSIGN_OR_RETURN(Envelope envelope, read_envelope_json(exchange.body));
  // Only one copy of a large manifest at a time.
  std::string().swap(exchange.body);
  return verify_manifest(std::move(envelope), game.contract.formatPrefix, game.releasePublicKey);
}

Result<Manifest> fetch_channel_manifest(const ApiClient& client, const Game& game, Channel& channel,
                                        const std::optional<std::string>& requested_build) {
  if (!requested_build) {
    ASSIGN_OR_RETURN(Manifest manifest,
                     fetch_build_manifest(client, game, channel.manifest, channel.dlToken,
                                          channel.manifestSha256));
    if (manifest.build != channel.build) {
      return Error("the manifest is for " + manifest.build + " but the channel offers " +
                   channel.build);
    }
    return manifest;
  }

  // With channel build "1.4" and requested "1.2", ".../manifests/1.4.json" becomes
  // ".../manifests/1.2.json". An address without that piece stays as it is, and the build check
  // below then decides. The change to `channel` remains even when the download fails.
  replace_all(channel.manifest, "/manifests/" + channel.build + ".json",
              "/manifests/" + *requested_build + ".json");
  ASSIGN_OR_RETURN(Manifest manifest, fetch_build_manifest(client, game, channel.manifest,
                                                           channel.dlToken, std::nullopt));
  if (manifest.build != *requested_build) {
    return Error("the manifest is for " + manifest.build + ", not " + *requested_build);
  }
  return manifest;
}

}  // namespace hd
