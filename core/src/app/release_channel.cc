/*
 * Forwards to the overloads that take an API client, supplying the App's own client and, for the
 * channel request, the game's chosen channel; it keeps no state.
 */
#include "app/release_channel.h"

namespace hd {

Result<Channel> fetch_channel(const App& app, const Game& game) {
  return fetch_channel(app.api, game, chosen_channel(app, game));
}

Result<Manifest> fetch_channel_manifest(const App& app, const Game& game, Channel& channel,
                                        const std::optional<std::string>& requested_build) {
  return fetch_channel_manifest(app.api, game, channel, requested_build);
}

}  // namespace hd
