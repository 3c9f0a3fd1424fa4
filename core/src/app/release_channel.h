// The release channel requests as the install task, the update check and the console
// tool call them: on the `App`'s API client, for the channel `chosen_channel` picks.
#pragma once

#include <optional>
#include <string>

#include "app/app.h"
#include "install/channel_requests.h"

namespace hd {

// `fetch_channel` for `chosen_channel` of the game; only reads the `App`.
Result<Channel> fetch_channel(const App& app, const Game& game);

// `fetch_channel_manifest` on the `App`'s client; may change `channel.manifest`.
Result<Manifest> fetch_channel_manifest(const App& app, const Game& game, Channel& channel,
                                        const std::optional<std::string>& requested_build);

}  // namespace hd
