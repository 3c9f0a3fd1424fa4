// The recovery a start runs before any command: the file swaps that a crash or an
// abandoned install left half done are finished first.
#pragma once

#include "app_state.h"

namespace hd::shell {

// Finishes the file swap a crash or an abandoned install left in each game's folder,
// holding `core` for the whole run; an error in one folder does not stop the others.
void recover_interrupted_installs(AppState& state);

}  // namespace hd::shell
