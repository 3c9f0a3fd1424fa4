// Whether an installed game needs an update from its release channel: the windowed
// program's `check_update` and the console tool's `check` answer with this record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/channel.h"
#include "app/app.h"
#include "errors/result.h"
#include "install/install_index.h"
#include "state/settings.h"

namespace hd {

struct UpdateCheck {
  std::string channel;                   // as the server names it
  std::string build;                     // the build the channel offers
  std::optional<std::string> installed;  // the install index's build
  bool needed = true;
  std::uint64_t total_bytes = 0;
  std::optional<std::string> notes;
};

// False only when the index names the offered build and the settings record the install
// as made from `chosen` (exact bytes for both).
bool update_needed(const InstallIndex& index, const GameSettings& entry, const Channel& channel,
                   const std::string& chosen);

// Fetches the game's chosen channel and compares it with the install folder's index.
// Errors: the channel request's. Only reads the `App`.
Result<UpdateCheck> check_update(const App& app, const Game& game);

// The record's JSON object, keys in declared order.
nlohmann::ordered_json update_check_json(const UpdateCheck& check);

}  // namespace hd
