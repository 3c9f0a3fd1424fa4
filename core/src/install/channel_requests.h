// The two requests that start every install, update and repair: the release channel
// (which build a channel offers now, with a download token for the content store) and
// the signed build manifest of that build.
//
// All three block the calling thread, keep no state and retry nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/api_client.h"
#include "api/channel.h"
#include "catalogue/catalogue.h"
#include "errors/result.h"
#include "install/manifest.h"

namespace hd {

// "/launcher/games/{game}/channels/{channel}" with both ids as they are. An id that would
// change what the path names (empty, ".", "..", or holding '/', '?', '#', '%', '\\' or a
// control character) is refused with "the channel {} of {} cannot be requested".
Result<std::string> channel_request_path(std::string_view game_id, std::string_view channel_id);

// GET of the channel path through `api_request` (sign-in token as bearer, API time-out),
// the reply read as a `Channel`. Failures are `ApiError`s, except a refused id, which
// fails before anything is sent. A 401 is reported like any other status.
Result<Channel> fetch_channel(const ApiClient& client, const Game& game,
                              std::string_view channel_id);

// Downloads the signed manifest at `address` from the content store with the download
// token as bearer (only the client's HTTP client is used) and the content time-out.
// Errors: `DownloadExpired` for a 403; "download {address} failed: HTTP {status text}" for
// any status but 200; the HTTP client's own error for transport failures; "the build
// manifest did not match what the server announced" when `expected_digest` is given and
// the body's digest text differs; then the envelope reader's and `verify_manifest`'s
// errors (game's format prefix and release key).
Result<Manifest> fetch_build_manifest(const ApiClient& client, const Game& game,
                                      const std::string& address, const std::string& download_token,
                                      const std::optional<std::string>& expected_digest);

// The manifest of `channel`'s build, or of `requested_build`. Without a requested build
// the announced digest is checked and the manifest must be for the channel's build ("the
// manifest is for {} but the channel offers {}"). With one, every "/manifests/{build}.json"
// of the address becomes "/manifests/{requested}.json" (stored back into `channel`, which
// the content download then uses), no digest is checked, and the manifest must be for the
// requested build ("the manifest is for {}, not {}").
Result<Manifest> fetch_channel_manifest(const ApiClient& client, const Game& game, Channel& channel,
                                        const std::optional<std::string>& requested_build);

}  // namespace hd
