// The view model: everything the page draws, rebuilt whole for every answer that changes
// state. `View` and `GameView` are typed records and keep their declared key order.
#pragma once

#include <nlohmann/json.hpp>

#include "app_state.h"

namespace hd::shell {

// Takes `core`, then `installing`, then `running`, and holds them until the View is
// complete. Never fails.
nlohmann::ordered_json build_view(AppState& state);

// Refreshes the catalogue under `core` (a failed refresh only sets `offline`), releases
// `core`, then answers `build_view`. Never fails.
nlohmann::ordered_json refresh_view(AppState& state);

}  // namespace hd::shell
