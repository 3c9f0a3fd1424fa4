/*
 * Decides whether a game needs an update by setting the channel's offered build against what is
 * recorded locally. The check fetches the channel first, so a failed request ends it before the
 * folder is looked at, then combines the folder's build with the game's settings entry and fills a
 * record that can be turned into JSON.
 */
#include "app/update_check.h"

#include "app/release_channel.h"
#include "catalogue/game_folders.h"

namespace hd {

bool update_needed(const InstallIndex& index, const GameSettings& entry, const Channel& channel,
                   const std::string& chosen) {
  // An absent build or channel counts as different. With build "7" installed from "beta", an offer
  // of "7" still needs an update when the chosen channel is "stable".
  bool same_build = index.build.has_value() && *index.build == channel.build;
  bool same_channel = entry.installed_channel.has_value() && *entry.installed_channel == chosen;
  return !(same_build && same_channel);
}

Result<UpdateCheck> check_update(const App& app, const Game& game) {
  ASSIGN_OR_RETURN(Channel channel, fetch_channel(app, game));
  // Only the build is needed: the stamp spares reading an index of many files.
  InstallIndex index;
  index.build = installed_build(game_install_dir(app.settings, game));
  GameSettings entry = game_settings(app.settings, game.id);
  UpdateCheck check;
  check.channel = channel.channel;
  check.build = channel.build;
  check.installed = index.build;
  // Compares against the locally chosen name, not `channel.channel`, the name in the server's
  // reply.
  check.needed = update_needed(index, entry, channel, chosen_channel(app, game));
  check.total_bytes = channel.totalBytes;
  check.notes = channel.notes;
  return check;
}

nlohmann::ordered_json update_check_json(const UpdateCheck& check) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["channel"] = check.channel;
  out["build"] = check.build;
  // Absent values are written as null, so the key is present either way.
  out["installed"] = check.installed ? nlohmann::ordered_json(*check.installed) : nullptr;
  out["needed"] = check.needed;
  out["total_bytes"] = check.total_bytes;
  out["notes"] = check.notes ? nlohmann::ordered_json(*check.notes) : nullptr;
  return out;
}

}  // namespace hd
